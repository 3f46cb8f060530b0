// Runs every SQL script of tests/sql/ on a fresh database of its own, record by record;
// a failing record is reported at its file and line. The reader of the script format is
// checked first, on texts of its own.
#include "keldorn-sql/tests/sql_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/executor/tests/insert_test_support.h"
#include "testing/source_root.h"

namespace keldorn::sql::testing {
namespace {

using Kind = ScriptRecord::Kind;

std::filesystem::path script_dir() {
  return test_support::source_root() / "keldorn-sql/tests/sql";
}

// directory_iterator gives entries in no fixed order, so the stems are sorted to keep the list of
// tests stable. RecordsHold puts the .test extension back on.
std::vector<std::string> script_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(script_dir())) {
    if (entry.path().extension() == ".test") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Its parameter is the stem of one script. The records of a script share the fixture's connection
// and build on one another: a table or query record sees what earlier statements stored.
class SqlScriptTest : public InsertTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // A failed ASSERT leaves only this method, so RecordsHold goes on with the next record, and
  // later failures may follow from an earlier one.
  void run_record(const ScriptRecord& r) {
    if (r.kind == Kind::Table) {
      // r.sql holds the table's name here, not SQL, so this branch must return before execute.
      EXPECT_EQ(row_texts(r.sql), r.rows);
      expect_indexes_consistent(r.sql);
      return;
    }
    auto result = conn->execute(r.sql, r.params);
    if (r.kind == Kind::StatementError) {
      ASSERT_FALSE(result.has_value()) << "succeeded, expected: " << r.error;
      EXPECT_EQ(result.error().message(), r.error);
      return;
    }
    // StatementOk, StatementCount and Query all have to succeed, and StatementOk asks nothing
    // more. The message is built only on failure, when error() may be read.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    if (r.kind == Kind::StatementCount) {
      const auto* n = std::get_if<ExecutionResult::RowsAffected>(&result->node);
      ASSERT_NE(n, nullptr) << "no row count";
      EXPECT_EQ(n->count, r.count);
    } else if (r.kind == Kind::Query) {
      const auto* q = std::get_if<QueryResult>(&result->node);
      ASSERT_NE(q, nullptr) << "no rows";
      std::vector<std::string> got;
      for (const Row& row : q->rows) got.push_back(render_row(row));
      std::vector<std::string> want = r.rows;
      // Both sides are sorted as rendered text, so order no longer matters but duplicates do: rows
      // 1, 1, 2 do not equal 1, 2.
      if (r.rowsort) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      EXPECT_EQ(got, want);
    }
  }
};

TEST_P(SqlScriptTest, RecordsHold) {
  const std::filesystem::path path = script_dir() / (GetParam() + ".test");
  std::ifstream in(path);
  // Without this check a file that cannot be opened would read as empty text, give no records and
  // pass.
  ASSERT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  auto records = read_script(text.str());
  ASSERT_TRUE(records.has_value()) << path.string() << ": " << records.error();
  for (const ScriptRecord& r : *records) {
    // The trace lasts for one pass of the loop, so a failure inside run_record shows the header
    // line of its own record.
    SCOPED_TRACE(::testing::Message() << path.string() << ":" << r.line);
    run_record(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScriptTest, ::testing::ValuesIn(script_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "join-order" becomes "join_order". Stems must still differ
                           // afterwards, as duplicate names are refused.
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !base::is_ascii_alnum(c); }, '_');
                           return name;
                         });

TEST(SqlScriptReader, ReadsEveryRecordKindWithItsLine) {
  auto records = read_script(
      "# setup\n"
      "statement ok\n"
      "CREATE TABLE t (id INTEGER PRIMARY KEY,\n"
      "  n INTEGER)\n"
      "\n"
      "statement count 2\n"
      "params: 1, 'it''s', NULL, 2.5\n"
      "INSERT INTO t VALUES (1, 2), (3, 4)\n"
      "\n"
      "statement error duplicate primary key\n"
      "INSERT INTO t VALUES (1, 0)\n"
      "\n"
      "query rowsort\n"
      "SELECT * FROM t\n"
      "----\n"
      "3|4\n"
      "1|2\n"
      "\n"
      "table t\n"
      "----\n"
      "1|2\n");
  ASSERT_TRUE(records.has_value()) << records.error();
  ASSERT_EQ(records->size(), 5u);
  const auto& r = *records;
  EXPECT_EQ(r[0].kind, Kind::StatementOk);
  EXPECT_EQ(r[0].line, 2);
  EXPECT_EQ(r[0].sql, "CREATE TABLE t (id INTEGER PRIMARY KEY,\n  n INTEGER)");
  EXPECT_EQ(r[1].kind, Kind::StatementCount);
  EXPECT_EQ(r[1].count, 2u);
  EXPECT_EQ(render_row(r[1].params), "1|it's|NULL|2.5");
  EXPECT_EQ(r[2].kind, Kind::StatementError);
  EXPECT_EQ(r[2].error, "duplicate primary key");
  EXPECT_EQ(r[3].kind, Kind::Query);
  EXPECT_TRUE(r[3].rowsort);
  // The reader only records rowsort and leaves the rows in file order; sorting is up to
  // run_record.
  EXPECT_EQ(r[3].rows, (std::vector<std::string>{"3|4", "1|2"}));
  EXPECT_EQ(r[4].kind, Kind::Table);
  EXPECT_EQ(r[4].sql, "t");
  EXPECT_EQ(r[4].line, 19);
  EXPECT_EQ(r[4].rows, (std::vector<std::string>{"1|2"}));
}

TEST(SqlScriptReader, NamesTheLineOfAMalformedRecord) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"statement maybe\nSELECT 1\n", "line 1: unknown statement header: statement maybe"},
      {"\nstatement count x\nSELECT 1\n", "line 2: not a row count: x"},
      {"query\nSELECT 1\n", "line 1: expected ----"},
      {"statement ok\n\n", "line 1: a record without SQL"},
      {"statement ok\nSELECT 1\n----\n1\n", "line 3: rows after a statement"},
      {"statement ok\nparams: 1, x\nSELECT $1\n", "line 2: not a parameter literal: x"},
      {"table t\n1|2\n", "line 2: expected ----"},
      {"select 1\n", "line 1: unknown record header: select 1"},
  };
  for (const Case& c : cases) {
    auto records = read_script(c.text);
    ASSERT_FALSE(records.has_value()) << c.text;
    EXPECT_EQ(records.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace keldorn::sql::testing
