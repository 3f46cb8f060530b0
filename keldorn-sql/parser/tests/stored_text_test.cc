// Every SQL text a converted statement keeps for the catalog (defaults, checks,
// generated expressions, index keys and predicates, trigger conditions and bodies,
// view and materialised-view queries) must read back to what was converted.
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

// Treats each line of the files in both folders as a text of its own, so a statement spread over
// several lines arrives as fragments. A new file in either folder is picked up without being
// registered here.
std::vector<std::string> corpus_and_cases() {
  std::vector<std::string> lines;
  auto root = test_support::source_root() / "keldorn-sql/parser/tests";
  for (const char* folder : {"corpus", "conversion"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / folder)) {
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        // The marker goes before the filters run, so "> -- x" is dropped like a plain comment and
        // "> SELECT 1" yields "SELECT 1".
        if (line.starts_with("> ")) line = line.substr(2);
        if (!line.empty() && !line.starts_with("--") && !line.starts_with("#")) {
          lines.push_back(line);
        }
      }
    }
  }
  return lines;
}

// Text and tree must be present together or absent together; only then is the text parsed and
// compared. A failed ASSERT leaves just this helper, so the caller still goes on to the next
// column or key.
void expect_reads_back(const std::optional<std::string>& sql, const std::optional<Expr>& expr,
                       const std::string& statement) {
  ASSERT_EQ(sql.has_value(), expr.has_value()) << statement;
  if (!sql) return;
  auto again = parse_expression(*sql);
  ASSERT_TRUE(again) << statement << "\n" << *sql << "\n" << again.error().message();
  EXPECT_EQ(*again, *expr) << statement << "\n" << *sql;
}

void expect_texts_read_back(const Statement& s, const std::string& line, int& checked) {
  if (const auto* create = s.get_if<CreateTableStmt>()) {
    for (const auto& column : create->columns) {
      expect_reads_back(column.default_sql, column.default_expr, line);
      expect_reads_back(column.check_sql, column.check_expr, line);
      expect_reads_back(column.generated_sql, column.generated_expr, line);
      ++checked;
    }
    for (const auto& check : create->check_constraints) {
      expect_reads_back(check.sql, check.expr, line);
      ++checked;
    }
  } else if (const auto* index = s.get_if<CreateIndexStmt>()) {
    for (const auto& key : index->key_exprs) {
      // An entry can be null, and then there is no text to compare.
      if (key) expect_reads_back(key->sql, key->expr, line);
    }
    expect_reads_back(index->predicate_sql, index->predicate_expr, line);
    ++checked;
  } else if (const auto* trigger = s.get_if<CreateTriggerStmt>()) {
    expect_reads_back(trigger->when_sql, trigger->when_expr, line);
    if (!trigger->body.empty()) {
      auto body = parse_statements(trigger->body_sql, true);
      ASSERT_TRUE(body) << line << "\n" << body.error().message();
      EXPECT_EQ(*body, trigger->body) << line;
    }
    ++checked;
  } else if (const auto* view = s.get_if<CreateViewStmt>()) {
    auto body = parse_statements(view->sql, true);
    ASSERT_TRUE(body) << line;
    // For a view only the shape is checked: one statement, of kind Select. No tree is compared,
    // unlike the materialised view below.
    ASSERT_EQ(body->size(), 1u) << line;
    EXPECT_EQ(body->front().kind(), Statement::Kind::Select) << line;
    ++checked;
  } else if (const auto* matview = s.get_if<CreateMatviewStmt>()) {
    auto body = parse_statement(matview->select_sql, true);
    ASSERT_TRUE(body) << line;
    // Has to stop on null, since the next line dereferences the same pointer.
    ASSERT_NE(body->get_if<SelectQuery>(), nullptr) << line;
    EXPECT_EQ(*body->get_if<SelectQuery>(), matview->select_parsed) << line;
    ++checked;
  }
}

TEST(StoredText, EveryStoredTextReadsBackToItsTree) {
  int checked = 0;
  for (const std::string& line : corpus_and_cases()) {
    auto statements = parse_statements(line, true);
    // Lines that do not parse are passed over without a failure.
    if (!statements) continue;
    for (const auto& statement : *statements) expect_texts_read_back(statement, line, checked);
  }
  // Keeps the test from passing when nearly all lines were skipped. Columns count singly: a table
  // with three columns and one table check adds 4.
  EXPECT_GT(checked, 20);
}

}  // namespace
}  // namespace keldorn::sql
