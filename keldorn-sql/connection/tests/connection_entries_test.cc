#include <gtest/gtest.h>

#include "keldorn-sql/connection/tests/connection_test_support.h"
#include "keldorn-sql/parser/sql_parse.h"

namespace keldorn::sql::testing {
namespace {

using EntriesTest = ConnectionTest;

TEST_F(EntriesTest, QueryTurnsCountsIntoOneColumnAndDdlIntoNothing) {
  auto created = conn->query("CREATE TABLE t (a INTEGER PRIMARY KEY)", {});
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_TRUE(created->columns.empty());
  EXPECT_TRUE(created->rows.empty());

  auto updated = conn->query("UPDATE t SET a = 1", {});
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  ASSERT_EQ(updated->columns, std::vector<std::string>{"rows_affected"});
  ASSERT_EQ(updated->rows.size(), 1u);
  EXPECT_EQ(updated->rows[0][0].as_integer(), 3);
}

// The text has two placeholders, but $3 is the highest, so three values are needed and two are
// refused. The select count staying at 0 shows that the refusal comes before the executor.
TEST_F(EntriesTest, ParameterCountIsTheHighestPlaceholder) {
  expect_error(*conn, "SELECT $1, $3", "parameter count mismatch: expected 3, got 2",
               {Value::integer(1), Value::integer(2)});
  EXPECT_EQ(fakes().selects, 0);
  run(*conn, "SELECT $1, $3", {Value::integer(1), Value::integer(2), Value::integer(3)});
  EXPECT_EQ(fakes().selects, 1);
}

TEST_F(EntriesTest, BoundedQueryAcceptsOnlyReadOnlySelect) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  Connection::push_read_budget_scope(txn::new_read_budget(1000, 1000));
  // One plain write, one SELECT that writes through its WITH body, and one EXPLAIN that would only
  // read: all three are refused, so reading only is not enough, the statement must also be a
  // SELECT.
  for (std::string_view sql :
       {"INSERT INTO t VALUES (1)", "WITH d AS (DELETE FROM t RETURNING a) SELECT * FROM d",
        "EXPLAIN SELECT 1"}) {
    auto result = conn->query(sql, {});
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_EQ(result.error().message(),
              "unsupported: bounded queries accept read-only SELECT statements only")
        << sql;
  }
  auto selected = conn->query("SELECT 1", {});
  EXPECT_TRUE(selected.has_value()) << selected.error().message();
  ASSERT_TRUE(Connection::pop_read_budget_scope().has_value());
  EXPECT_TRUE(fakes().inserts.empty());
}

TEST_F(EntriesTest, BoundedQueryInsideATransactionLendsItsBudgetForOneStatement) {
  run(*conn, "BEGIN");
  auto budget = txn::new_read_budget(1000, 1000);
  Connection::push_read_budget_scope(budget);
  auto selected = conn->query("SELECT $1", std::vector<Value>{Value::integer(4)});
  // Popped before the result is asserted, since a failing ASSERT leaves the test at once and would
  // leave the scope pushed for later tests.
  ASSERT_TRUE(Connection::pop_read_budget_scope().has_value());
  ASSERT_TRUE(selected.has_value()) << selected.error().message();
  EXPECT_EQ(selected->rows.at(0).at(0).as_integer(), 4);
  run(*conn, "COMMIT");
}

TEST_F(EntriesTest, ExecuteStatementRunsAParsedStatement) {
  auto parsed = parse_statement("CREATE TABLE t (a INTEGER PRIMARY KEY)", false);
  ASSERT_TRUE(parsed.has_value());
  auto created = conn->execute_statement(*parsed);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  // The table was created as "t", so finding it as "T" shows that the lookup ignores case. The
  // outer has_value says the lookup worked, the inner one that a table was found.
  auto found = conn->table_schema("T");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->has_value());
}

TEST_F(EntriesTest, ExplainAnalyzeInsideBeginRunsTheStatementFirst) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  run(*conn, "BEGIN");
  auto plain = run(*conn, "EXPLAIN INSERT INTO t VALUES (1)");
  EXPECT_EQ(std::get<QueryResult>(plain.node).columns, std::vector<std::string>{"plan"});
  // Plain EXPLAIN must not reach the INSERT executor; after EXPLAIN ANALYZE the count below rises
  // to 1.
  EXPECT_TRUE(fakes().inserts.empty());
  auto analyzed = run(*conn, "EXPLAIN ANALYZE INSERT INTO t VALUES (1)");
  EXPECT_EQ(fakes().inserts.size(), 1u);
  const auto& lines = std::get<QueryResult>(analyzed.node).rows;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0][0].as_text().starts_with("fake plan (actual time="))
      << lines[0][0].as_text();
  run(*conn, "ROLLBACK");
}

// Relies on earlier tests having popped every scope they pushed.
TEST_F(EntriesTest, PoppingAnEmptyBudgetStackIsAnInternalError) {
  auto popped = Connection::pop_read_budget_scope();
  ASSERT_FALSE(popped.has_value());
  EXPECT_NE(popped.error().message().find("read-budget scope stack remains balanced"),
            std::string::npos);
}

TEST_F(EntriesTest, UncancelledBatchPreparesEverythingBeforeRunning) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  auto empty = conn->execute_uncancelled_batch({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // The valid INSERT comes first on purpose: if items were run as they were checked, it would be
  // recorded before the SELECT is refused.
  std::vector<BatchItem> items = {{"INSERT INTO t VALUES (1)", {}}, {"SELECT 1", {}}};
  auto refused = conn->execute_uncancelled_batch(items);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "unsupported: uncancelled recovery execution accepts only INSERT, UPDATE, or DELETE");
  EXPECT_TRUE(fakes().inserts.empty());

  std::vector<BatchItem> miscounted = {{"INSERT INTO t VALUES ($1)", {}}};
  auto mismatch = conn->execute_uncancelled_batch(miscounted);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(), "parameter count mismatch: expected 1, got 0");

  run(*conn, "BEGIN");
  std::vector<BatchItem> one = {{"INSERT INTO t VALUES (1)", {}}};
  auto inside = conn->execute_uncancelled_batch(one);
  ASSERT_FALSE(inside.has_value());
  EXPECT_EQ(inside.error().message(), "transaction already active");
  run(*conn, "ROLLBACK");
}

TEST_F(EntriesTest, UncancelledBatchCommitsTogetherOrNotAtAll) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  std::vector<BatchItem> items = {{"INSERT INTO t VALUES (1)", {}},
                                  {"INSERT INTO t VALUES ($1)", {Value::integer(2)}}};
  auto ran = conn->execute_uncancelled_batch(items);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_EQ(ran->size(), 2u);
  EXPECT_EQ(rows_in("t"), 2u);
  EXPECT_FALSE(conn->in_transaction());

  // Failing after the write leaves a row to undo. The first INSERT of the second batch stores a
  // third row and then fails, so a count still at 2 proves the rollback.
  fakes().fail_insert_after_write = true;
  auto failed = conn->execute_uncancelled_batch(items);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(rows_in("t"), 2u);
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(EntriesTest, ReentrantCallDoesNothing) {
  // The optional tells a callback that never ran (empty) from an inner call that ran and was
  // refused (holding an error).
  std::optional<SqlResult<ExecutionResult>> inner;
  fakes().inside_select = [&] {
    inner = conn->execute("CREATE TABLE u (a INTEGER PRIMARY KEY)", {});
  };
  run(*conn, "SELECT 1");
  ASSERT_TRUE(inner.has_value());
  ASSERT_FALSE(inner->has_value());
  EXPECT_NE(inner->error().message().find("internal error"), std::string::npos);
  // Table u must be absent: the refused inner call may not leave a partial effect.
  auto names = conn->table_names();
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

TEST_F(EntriesTest, ShowTriggersOnBindsTheLoweredName) {
  struct Case {
    std::string sql;
    std::string bound;
  };
  // Trailing semicolons are dropped, while the quote, the inner semicolon and the closing dashes
  // stay part of the name. It arrives as one bound value, never as SQL text, so the DROP TABLE
  // inside it is only data.
  for (const Case& c : {Case{"  SHOW TRIGGERS ON My'Tab;;", "my'tab"},
                        Case{"show triggers on x'); DROP TABLE t; --", "x'); drop table t; --"}}) {
    fakes().selects = 0;
    auto result = conn->execute_sql(c.sql);
    ASSERT_TRUE(result.has_value()) << c.sql << ": " << result.error().message();
    ASSERT_EQ(fakes().selects, 1) << c.sql;
    const auto& rows = std::get<QueryResult>(result->node).rows;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0].as_text(), c.bound) << c.sql;
  }
}

TEST_F(EntriesTest, UnrewrittenShowFormsReachTheParser) {
  struct Case {
    std::string sql;
    std::string refused;  // as the parser names the statement
  };
  // The first has no table name after ON, the second two spaces between words. The expected
  // messages show the parser dropping trailing blanks and joining words with single spaces.
  for (const Case& c : {Case{"show triggers on   ", "show triggers on"},
                        Case{"show materialized  views", "show materialized views"}}) {
    auto result = conn->execute_sql(c.sql);
    ASSERT_FALSE(result.has_value()) << c.sql;
    // The parser's own refusal of the SHOW statement, not a system-table query.
    EXPECT_EQ(result.error().message(), "unsupported: statement type: " + c.refused);
  }
}

TEST_F(EntriesTest, CacheKeepsParsesButNeverCreateTable) {
  run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  EXPECT_FALSE(conn->statement_cache().contains("CREATE TABLE t (a INTEGER PRIMARY KEY)"));
  run(*conn, "SELECT 1");
  EXPECT_TRUE(conn->statement_cache().contains("SELECT 1"));
  auto first = conn->statement_cache().lookup("SELECT 1")->statement;
  run(*conn, "SELECT 1");
  // The same statement object as before means the second run reused the stored parse.
  EXPECT_EQ(conn->statement_cache().lookup("SELECT 1")->statement, first);
  run(*conn, "select 1");
  // The key is the exact text, so "select 1" gets its own entry beside "SELECT 1". CREATE TABLE
  // added none, which makes 2.
  EXPECT_EQ(conn->statement_cache().size(), 2u);
  // Trigger DDL is parsed once like any other statement, even when it then fails.
  (void)conn->execute("DROP TRIGGER tr", {});
  EXPECT_TRUE(conn->statement_cache().contains("DROP TRIGGER tr"));
}

TEST_F(EntriesTest, TwoConnectionsGetDifferentIds) {
  auto other = connect();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->connection_id(), conn->connection_id());
}

}  // namespace
}  // namespace keldorn::sql::testing
