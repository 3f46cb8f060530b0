// Table-driven conversion cases read from the data files under conversion/. Each file
// starts with "mode: expression", "mode: statement" or "mode: script"; then each case is
// a line "> SQL" followed by one expectation line:
//   "= text"  the debug rendering is exactly the text;
//   "~ text"  the debug rendering contains the text;
//   "! text"  conversion fails with exactly this message.
// Statements go through parse_statement (not lenient), expressions through
// parse_expression, scripts through parse_statements, whose rendering is
// "{count} statements: " and the statements' renderings joined with "; ". In a script
// the two characters \n stand for a line feed and \t for a tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/tree_debug.h"
#include "testing/source_root.h"

namespace keldorn::sql {
namespace {

enum class Mode { Expression, Statement, Script };

struct Case {
  std::string name;  // file stem and line
  Mode mode = Mode::Expression;
  std::string sql;
  char expect = '=';
  std::string expected;
};

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      out.push_back(text[++i] == 'n' ? '\n' : '\t');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string script_rendering(const std::vector<Statement>& statements) {
  std::string out = std::to_string(statements.size()) + " statements: ";
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i) out += "; ";
    out += debug_string(statements[i]);
  }
  return out;
}

std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::filesystem::path dir = test_support::source_root() / "keldorn-sql/parser/tests/conversion";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::ifstream in(path);
    std::string line;
    Mode mode = Mode::Expression;
    int number = 0;
    Case pending;
    bool have_sql = false;
    while (std::getline(in, line)) {
      ++number;
      if (line.rfind("mode: ", 0) == 0) {
        mode = line == "mode: statement" ? Mode::Statement
               : line == "mode: script"  ? Mode::Script
                                         : Mode::Expression;
      } else if (line.rfind("> ", 0) == 0) {
        pending = Case{};
        pending.name = path.stem().string() + "_line" + std::to_string(number);
        pending.mode = mode;
        pending.sql = mode == Mode::Script ? unescape(line.substr(2)) : line.substr(2);
        have_sql = true;
      } else if (have_sql && line.size() >= 2 &&
                 (line[0] == '=' || line[0] == '~' || line[0] == '!') && line[1] == ' ') {
        pending.expect = line[0];
        pending.expected = line.substr(2);
        cases.push_back(pending);
        have_sql = false;
      }
    }
  }
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.sql;
}

class ConversionCase : public ::testing::TestWithParam<Case> {};

TEST_P(ConversionCase, MatchesItsExpectation) {
  const Case& c = GetParam();
  std::string actual;
  bool failed = false;
  if (c.mode == Mode::Statement) {
    auto result = parse_statement(c.sql, false);
    failed = !result;
    actual = result ? debug_string(*result) : result.error().message();
  } else if (c.mode == Mode::Script) {
    auto result = parse_statements(c.sql, false);
    failed = !result;
    actual = result ? script_rendering(*result) : result.error().message();
  } else {
    auto result = parse_expression(c.sql);
    failed = !result;
    actual = result ? debug_string(*result) : result.error().message();
  }
  SCOPED_TRACE(c.sql);
  switch (c.expect) {
    case '!':
      EXPECT_TRUE(failed) << actual;
      EXPECT_EQ(actual, c.expected);
      break;
    case '~':
      EXPECT_FALSE(failed) << actual;
      EXPECT_NE(actual.find(c.expected), std::string::npos) << actual;
      break;
    default:
      EXPECT_FALSE(failed) << actual;
      EXPECT_EQ(actual, c.expected);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(DataFiles, ConversionCase, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace keldorn::sql
