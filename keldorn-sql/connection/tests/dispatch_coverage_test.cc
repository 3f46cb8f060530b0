/*
 * Sends one SQL text per table row through a connection built with the default statement handlers
 * and compares the outcome with a fixed expectation. The text is first parsed on its own to pin
 * its kind, then executed, and the result must be either success or one exact error message.
 * Googletest sets the fixture up afresh for each row, so a row can't rely on an object or
 * transaction that another row made. That is why many rows expect a "not found" or "no active
 * transaction" refusal: the message shows how far the statement got.
 */
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/connection/tests/connection_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

// Every statement kind sent through `execute`: each reaches transaction control or its
// handler entry. None answers Ok without having run.
struct KindCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::string sql;
  Statement::Kind kind;
  std::string message;  // empty: the statement succeeds
};

// Googletest finds this by argument-dependent lookup and uses it to describe the parameter of a
// failing row; it must stay in the namespace of KindCase.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.sql;
}

class EveryKind : public ConnectionTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  // The base setup has to run first; the connection it leaves in conn is then replaced by one that
  // uses the default handlers.
  void SetUp() override {
    ConnectionTest::SetUp();
    conn = connect(default_statement_handlers());
  }
};

TEST_P(EveryKind, ReachesItsHandlerOrRefusesByName) {
  const auto& c = GetParam();
  // Parsing separately keeps a syntax error from passing for a refusal by execute.
  auto parsed = parse_statement(c.sql, false);
  // The streamed operand is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // Pins the row to the kind it claims to cover. SelectChangingData, for example, contains a
  // DELETE but must parse as Select.
  ASSERT_EQ(parsed->kind(), c.kind);
  auto result = conn->execute(c.sql, {});
  if (c.message.empty()) {
    EXPECT_TRUE(result.has_value()) << result.error().message();
  } else {
    ASSERT_FALSE(result.has_value());
    // The whole message is compared, so DROP INDEX i must complain about index 'i' and can't pass
    // with a complaint about a table.
    EXPECT_EQ(result.error().message(), c.message);
  }
}

using K = Statement::Kind;

INSTANTIATE_TEST_SUITE_P(
    Table, EveryKind,
    ::testing::Values(
        KindCase{"CreateTable", "CREATE TABLE t (a INTEGER PRIMARY KEY)", K::CreateTable, ""},
        KindCase{"DropTable", "DROP TABLE t", K::DropTable, "table 't' not found"},
        KindCase{"CreateIndex", "CREATE INDEX i ON t (a)", K::CreateIndex, "table 't' not found"},
        KindCase{"CreateIndexConcurrently", "CREATE INDEX CONCURRENTLY i ON t (a)", K::CreateIndex,
                 "table 't' not found"},
        KindCase{"DropIndex", "DROP INDEX i", K::DropIndex, "index 'i' not found"},
        KindCase{"CreateView", "CREATE VIEW v AS SELECT 1", K::CreateView, ""},
        KindCase{"DropView", "DROP VIEW v", K::DropView, "view 'v' not found"},
        KindCase{"CreateMaterializedView", "CREATE MATERIALIZED VIEW m AS SELECT 1",
                 K::CreateMaterializedView, ""},
        KindCase{"RefreshMaterializedView", "REFRESH MATERIALIZED VIEW m",
                 K::RefreshMaterializedView, "table 'm' not found"},
        KindCase{"RefreshConcurrently", "REFRESH MATERIALIZED VIEW CONCURRENTLY m",
                 K::RefreshMaterializedView, "table 'm' not found"},
        KindCase{"DropMaterializedView", "DROP MATERIALIZED VIEW m", K::DropMaterializedView,
                 "table 'm' not found"},
        KindCase{"Reindex", "REINDEX TABLE t", K::Reindex, "table 't' not found"},
        KindCase{"CreateTrigger",
                 "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW BEGIN SELECT 1; END",
                 K::CreateTrigger, "table 't' not found"},
        KindCase{"DropTrigger", "DROP TRIGGER tr", K::DropTrigger,
                 "unsupported: trigger 'tr' not found"},
        KindCase{"AlterTable", "ALTER TABLE t ADD COLUMN b TEXT", K::AlterTable,
                 "table 't' not found"},
        KindCase{"Insert", "INSERT INTO t VALUES (1)", K::Insert, "table 't' not found"},
        KindCase{"Select", "SELECT 1", K::Select, ""},
        KindCase{"SelectChangingData", "WITH d AS (DELETE FROM t RETURNING a) SELECT * FROM d",
                 K::Select, "table 't' not found"},
        KindCase{"Update", "UPDATE t SET a = 1", K::Update, "table 't' not found"},
        KindCase{"Delete", "DELETE FROM t", K::Delete, "table 't' not found"},
        KindCase{"Truncate", "TRUNCATE t", K::Truncate, "table 't' not found"},
        KindCase{"Begin", "BEGIN", K::Begin, ""},
        KindCase{"Commit", "COMMIT", K::Commit, "no active transaction"},
        KindCase{"Rollback", "ROLLBACK", K::Rollback, "no active transaction"},
        KindCase{"Savepoint", "SAVEPOINT a", K::Savepoint, "no active transaction"},
        KindCase{"ReleaseSavepoint", "RELEASE a", K::ReleaseSavepoint, "no active transaction"},
        KindCase{"RollbackTo", "ROLLBACK TO a", K::RollbackTo, "no active transaction"},
        KindCase{"SetTimezone", "SET TIME ZONE 5.5", K::SetTimezone, ""},
        KindCase{"Explain", "EXPLAIN SELECT 1", K::Explain, ""}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keldorn::sql::testing
