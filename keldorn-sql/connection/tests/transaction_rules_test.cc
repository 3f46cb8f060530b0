/*
 * Checks how the connection's transaction state reacts to failure, cancellation, savepoints,
 * read-only mode and zone changes. Most tests raise a flag in fakes() to make an insert fail at a
 * chosen moment, lower it, and then look at what the transaction still accepts and how many rows
 * survive. The flags stay up until lowered, so a test that goes on after a failure must lower them
 * first, or later errors could come from the fake instead of the transaction.
 */
#include <gtest/gtest.h>

#include "keldorn-sql/connection/tests/connection_test_support.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql::testing {
namespace {

// Expected from every statement, reads included, while a transaction is in the failed state; only
// a rollback or a rollback to a savepoint lifts it.
constexpr std::string_view kPoisoned =
    "storage error: write transaction cannot be committed because an earlier mutation failed; "
    "roll it back";
constexpr std::string_view kCancelled = "storage error: the operation was cancelled";
constexpr std::string_view kReadOnly =
    "unsupported: cannot execute mutating statement inside a read-only transaction";

// Gives each test an empty table t, created and committed before the test body opens a transaction
// of its own.
class TransactionRules : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    run(*conn, "CREATE TABLE t (a INTEGER PRIMARY KEY)");
  }
};

TEST_F(TransactionRules, AutocommitFailureLeavesNoRow) {
  // The fake reports its error after the row has been written, so a count of 0 shows that the
  // statement's own transaction was thrown away.
  fakes().fail_insert_after_write = true;
  expect_error(*conn, "INSERT INTO t VALUES (1)", "unique constraint violated on index 't_pk'");
  EXPECT_EQ(rows_in("t"), 0u);
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(TransactionRules, FailedChangePoisonsUntilRollback) {
  run(*conn, "BEGIN");
  fakes().fail_insert_after_write = true;
  auto failed = conn->execute("INSERT INTO t VALUES (1)", {});
  ASSERT_FALSE(failed.has_value());
  // With the fake lowered, the next two errors can only come from the poisoned transaction.
  fakes().fail_insert_after_write = false;
  expect_error(*conn, "SELECT 1", kPoisoned);
  expect_error(*conn, "INSERT INTO t VALUES (2)", kPoisoned);
  run(*conn, "ROLLBACK");
  run(*conn, "SELECT 1");
  EXPECT_EQ(rows_in("t"), 0u);
}

TEST_F(TransactionRules, FailureBeforeAnyChangeLeavesTheTransactionUsable) {
  run(*conn, "BEGIN");
  // Here the insert fails with the change count unmoved, so note_failed_change leaves the
  // transaction live and row 2 can still be inserted and committed.
  fakes().fail_insert_before_write = true;
  ASSERT_FALSE(conn->execute("INSERT INTO t VALUES (1)", {}).has_value());
  fakes().fail_insert_before_write = false;
  run(*conn, "INSERT INTO t VALUES (2)");
  run(*conn, "COMMIT");
  EXPECT_EQ(rows_in("t"), 1u);
}

TEST_F(TransactionRules, RollbackToAnEarlierSavepointClearsThePoison) {
  run(*conn, "BEGIN");
  run(*conn, "INSERT INTO t VALUES (1)");
  run(*conn, "SAVEPOINT s");
  fakes().fail_insert_after_write = true;
  ASSERT_FALSE(conn->execute("INSERT INTO t VALUES (2)", {}).has_value());
  fakes().fail_insert_after_write = false;
  expect_error(*conn, "SELECT 1", kPoisoned);
  // The savepoint was set after row 1 and before the failed row 2, so going back to it restores a
  // live state, and the commit stores exactly one row.
  run(*conn, "ROLLBACK TO s");
  run(*conn, "SELECT 1");
  run(*conn, "COMMIT");
  EXPECT_EQ(rows_in("t"), 1u);
}

TEST_F(TransactionRules, CommitOfAPoisonedTransactionFailsAndEndsIt) {
  run(*conn, "BEGIN");
  fakes().fail_insert_after_write = true;
  ASSERT_FALSE(conn->execute("INSERT INTO t VALUES (1)", {}).has_value());
  fakes().fail_insert_after_write = false;
  // COMMIT takes the transaction out of the connection before trying to commit it, so even this
  // failure leaves no transaction open and no ROLLBACK is needed.
  expect_error(*conn, "COMMIT", kPoisoned);
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows_in("t"), 0u);
}

TEST_F(TransactionRules, ReadOnlyTransactionRefusesChanges) {
  run(*conn, "BEGIN READ ONLY");
  expect_error(*conn, "INSERT INTO t VALUES (1)", kReadOnly);
  expect_error(*conn, "CREATE TEMP TABLE x (a INTEGER PRIMARY KEY)", kReadOnly);
  expect_error(*conn, "CREATE INDEX i ON t (a)", kReadOnly);
  // The outer statement is a SELECT, but the INSERT inside WITH still makes it a mutating one.
  expect_error(*conn, "WITH i AS (INSERT INTO t VALUES (1) RETURNING a) SELECT * FROM i",
               kReadOnly);
  // Plain EXPLAIN does not run the UPDATE and is admitted; EXPLAIN ANALYZE would run it and is
  // refused.
  run(*conn, "EXPLAIN UPDATE t SET a = 2");
  expect_error(*conn, "EXPLAIN ANALYZE UPDATE t SET a = 2",
               "unsupported: EXPLAIN ANALYZE of a mutating statement inside a read-only "
               "transaction");
  // A savepoint needs a write transaction, so a read-only one gets the same answer as having none.
  expect_error(*conn, "SAVEPOINT a", "no active transaction");
  // None of the refusals above ended the transaction.
  EXPECT_TRUE(conn->in_transaction());
  run(*conn, "COMMIT");
  EXPECT_TRUE(fakes().inserts.empty());
}

TEST_F(TransactionRules, ReleaseRemovesTheMostRecentOfAName) {
  run(*conn, "BEGIN");
  run(*conn, "SAVEPOINT a");
  run(*conn, "SAVEPOINT a");
  // With two savepoints named a, the first RELEASE removes the upper one and leaves 1, the second
  // leaves 0, and the third finds nothing.
  run(*conn, "RELEASE a");
  EXPECT_EQ(conn->savepoints().size(), 1u);
  run(*conn, "RELEASE SAVEPOINT a");
  expect_error(*conn, "RELEASE a", "savepoint 'a' does not exist");
  run(*conn, "ROLLBACK");
}

TEST_F(TransactionRules, RollbackToKeepsTheSavepointAndUndoesTempTables) {
  run(*conn, "BEGIN");
  run(*conn, "SAVEPOINT s");
  run(*conn, "INSERT INTO t VALUES (1)");
  run(*conn, "CREATE TEMP TABLE x (a INTEGER PRIMARY KEY)");
  EXPECT_EQ(conn->temp_tables().size(), 1u);
  // Kept to show that the generation moves forward even though the catalog's content goes back;
  // anything keyed by generation then cannot mistake the restored catalog for the one with x.
  auto generation = conn->catalog().generation;
  run(*conn, "ROLLBACK TO s");
  EXPECT_TRUE(conn->temp_tables().empty());
  EXPECT_FALSE(conn->table_schema("x")->has_value());
  EXPECT_GT(conn->catalog().generation, generation);
  ASSERT_EQ(conn->savepoints().size(), 1u);
  // The savepoint is still on the stack, and a second rollback with no change in between must
  // succeed as well.
  run(*conn, "ROLLBACK TO s");
  run(*conn, "COMMIT");
  EXPECT_EQ(rows_in("t"), 0u);
}

TEST_F(TransactionRules, SessionControlWithoutATransaction) {
  struct Case {
    std::string sql;
    std::string message;
  };
  // Each of these needs an open transaction. SET LOCAL is included because its effect ends with
  // the transaction, so outside one it would have nothing to follow.
  for (const Case& c :
       {Case{"COMMIT", "no active transaction"}, Case{"ROLLBACK", "no active transaction"},
        Case{"SAVEPOINT a", "no active transaction"}, Case{"RELEASE a", "no active transaction"},
        Case{"ROLLBACK TO a", "no active transaction"},
        Case{"SET LOCAL TIME ZONE 'UTC'", "no active transaction"}}) {
    expect_error(*conn, c.sql, c.message);
  }
  run(*conn, "BEGIN");
  expect_error(*conn, "BEGIN", "transaction already active");
  run(*conn, "ROLLBACK");
}

TEST_F(TransactionRules, CancelledStatementReportsCancellationYetRollbackRuns) {
  auto flag = std::make_shared<CancelFlag>(0);
  // The database and the fakes share one flag, so a cancellation raised by the fake in the middle
  // of a statement is seen by the database too.
  db->set_default_cancellation(flag);
  fakes().cancel = flag;
  run(*conn, "BEGIN");
  fakes().cancel_during_statement = true;
  expect_error(*conn, "INSERT INTO t VALUES (1)", kCancelled);
  fakes().cancel_during_statement = false;
  // The fake is lowered but the transaction stays unusable, and it keeps reporting the
  // cancellation, not the general poison message.
  expect_error(*conn, "SELECT 1", kCancelled);
  // ROLLBACK must work even now, as it is the only way left to end the transaction.
  run(*conn, "ROLLBACK");
  EXPECT_FALSE(conn->in_transaction());
  // The default flag is removed before counting, so that the count does not run under a cancelled
  // flag.
  db->set_default_cancellation(nullptr);
  EXPECT_EQ(rows_in("t"), 0u);
}

// Returning null means no compiled form is available, which sends the statement down the general
// path.
std::shared_ptr<const CompiledStatement> compile_nothing(Connection&, const Statement&) {
  return nullptr;
}

// Cancellation raised after a statement's last poll, compiled and general paths alike:
// a statement that owns its transaction has finished, and its commit is what sees the
// flag and refuses, so nothing is stored and no transaction is left open; inside BEGIN
// the statement itself reports the cancellation and the transaction stays until
// ROLLBACK. Either way the next statement, once the flag is down, runs.
TEST_F(TransactionRules, CancellationAfterTheLastPoll) {
  struct Case {
    std::string name;
    bool compiled;
    bool explicit_transaction;
  };
  StatementHandlers general = fake_handlers();
  general.compile_statement = compile_nothing;
  const Case cases[] = {
      Case{"CompiledAutocommit", true, false}, Case{"GeneralAutocommit", false, false},
      Case{"CompiledInTransaction", true, true}, Case{"GeneralInTransaction", false, true}};
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(c.name);
    std::unique_ptr<Connection> own = c.compiled ? connect() : connect(general);
    // A table per case, u0 to u3, keeps a row stored by one case out of the next one's count.
    const std::string table = "u" + std::to_string(n);
    run(*own, "CREATE TABLE " + table + " (a INTEGER PRIMARY KEY)");
    auto flag = std::make_shared<CancelFlag>(0);
    db->set_default_cancellation(flag);
    fakes().cancel = flag;
    if (c.explicit_transaction) run(*own, "BEGIN");
    fakes().cancel_during_statement = true;
    expect_error(*own, "INSERT INTO " + table + " VALUES (1)", kCancelled);
    fakes().cancel_during_statement = false;
    // Only an explicit transaction outlives the cancelled statement.
    EXPECT_EQ(own->in_transaction(), c.explicit_transaction);
    // The flag is lowered by hand; otherwise the following statements would be cancelled as well.
    flag->store(0);
    if (c.explicit_transaction) run(*own, "ROLLBACK");
    EXPECT_EQ(rows_in(table), 0u);
    // The same text again, from the statement cache.
    run(*own, "INSERT INTO " + table + " VALUES (1)");
    EXPECT_EQ(rows_in(table), 1u);
    db->set_default_cancellation(nullptr);
  }
}

TEST_F(TransactionRules, TimeZoneFollowsTheTransaction) {
  struct Case {
    std::string name;
    std::vector<std::string> statements;
    std::string zone_after;
  };
  for (const Case& c :
       {Case{"commit", {"BEGIN", "SET TIME ZONE 5.5", "COMMIT"}, "+05:30"},
        Case{"rollback", {"BEGIN", "SET TIME ZONE 5.5", "ROLLBACK"}, "UTC"},
        Case{"local", {"BEGIN", "SET LOCAL TIME ZONE 5.5", "COMMIT"}, "UTC"},
        Case{"outside", {"SET TIME ZONE 5.5"}, "+05:30"},
        Case{"rollback to",
             {"BEGIN", "SAVEPOINT s", "SET TIME ZONE 5.5", "ROLLBACK TO s", "COMMIT"},
             "UTC"}}) {
    for (const auto& sql : c.statements) run(*conn, sql);
    EXPECT_EQ(conn->session_zone().name, c.zone_after) << c.name;
    // All cases share one connection, so the zone goes back to UTC before the next case.
    run(*conn, "SET TIME ZONE DEFAULT");
  }
}

TEST_F(TransactionRules, ZoneDependentGeneratedColumnBlocksAZoneChange) {
  TableParts parts;
  parts.name = "g";
  ColumnSchema key;
  key.name = "a";
  key.data_type = DataType::of(ValueTag::Integer);
  ColumnSchema generated;
  generated.name = "c";
  generated.position = 1;
  generated.data_type = DataType::of(ValueTag::Boolean);
  // The function's result depends on the session zone, so values already stored for the column
  // would become wrong if the zone changed.
  auto expr = parse_expression("JSONB_PATH_EXISTS_TZ(a, '$')");
  ASSERT_TRUE(expr.has_value()) << expr.error().message();
  generated.generated_expr = std::make_shared<const Expr>(std::move(*expr));
  generated.generated_kind = GeneratedKind::Stored;
  parts.columns = {key, generated};
  parts.primary_key = {0};
  auto schema = build_physical_layout(std::move(parts));
  ASSERT_TRUE(schema.has_value());
  // The table is placed straight into the in-memory catalog, which is what the zone check scans;
  // no SQL statement creates it.
  conn->catalog().tables.emplace("g", std::move(*schema));

  expect_error(*conn, "SET TIME ZONE 5.5",
               "unsupported: cannot change the session time zone while generated column \"g.c\" "
               "uses session-dependent JSON path evaluation; rewrite or drop/recreate that "
               "definition first");
  EXPECT_EQ(conn->session_zone().name, "UTC");
  // The zone is already UTC, so this changes nothing and passes in spite of the column.
  run(*conn, "SET TIME ZONE DEFAULT");
}

TEST_F(TransactionRules, LegacyRecoveryAdmitsOnlyRemovals) {
  // Setting the reason by hand puts the connection into recovery mode without needing an old
  // database.
  conn->catalog().legacy_recovery_reason = "generated column \"t.c\" calls volatile function NOW()";
  std::string message =
      "unsupported: legacy catalog recovery required: generated column \"t.c\" calls volatile "
      "function NOW(); only DROP INDEX, DROP TABLE, or ALTER TABLE DROP COLUMN is allowed until "
      "every volatile persisted expression is removed";
  expect_error(*conn, "SELECT 1", message);
  expect_error(*conn, "BEGIN", message);
  // No transaction is open here, yet the recovery message comes first, so the recovery check runs
  // ahead of the transaction check.
  expect_error(*conn, "SAVEPOINT a", message);
  // The same refusal must hold for a query under a read budget. The scope is popped before the
  // result is checked, so a failing assertion on the result cannot leave it pushed.
  Connection::push_read_budget_scope(txn::new_read_budget(100, 100));
  auto bounded = conn->query("SELECT 1", {});
  ASSERT_TRUE(Connection::pop_read_budget_scope().has_value());
  ASSERT_FALSE(bounded.has_value());
  EXPECT_EQ(bounded.error().message(), message);
  run(*conn, "DROP TABLE t");
  // The refused SELECTs must not have reached the executor at all.
  EXPECT_EQ(fakes().selects, 0);
}

}  // namespace
}  // namespace keldorn::sql::testing
