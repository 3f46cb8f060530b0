// A failed UPDATE or DELETE leaves nothing visible. Each write path is made to fail
// after its first write, by a constraint or by cancellation once its rows are written:
// in autocommit the tables stay as they were; inside BEGIN the next statement and
// COMMIT are refused until ROLLBACK, which restores them. After each statement every
// index equals the entries recomputed from its table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "keldorn-sql/executor/tests/write_failure_fixture.h"

namespace keldorn::sql::testing {
namespace {

// Runs UPDATE and DELETE statements that must fail, using handlers that do the ordinary work first
// and raise a cancellation on the write transaction afterwards. Each wrapper still returns the
// result of the ordinary handler, so the cancellation has to be noticed by the caller, with the
// rows already written. cancelling_handlers bundles the three wrappers, failure_cases lists the
// statements, and the parameterized suite puts each one through autocommit, BEGIN with ROLLBACK,
// and a refused COMMIT. The final test covers the opposite situation, an UPDATE refused before it
// writes.
ExecResult update_then_cancel(WriteTxn& txn, Connection& c, const UpdateStmt& update) {
  auto ran = insert_test_handlers().update(txn, c, update);
  raise_cancel(txn);
  return ran;
}

ExecResult delete_then_cancel(WriteTxn& txn, Connection& c, const DeleteStmt& del) {
  auto ran = insert_test_handlers().delete_rows(txn, c, del);
  raise_cancel(txn);
  return ran;
}

ExecResult compiled_then_cancel(Connection& c, const Statement& statement,
                                const CompiledStatement& compiled, std::span<const Value> params) {
  auto ran = insert_test_handlers().run_compiled(c, statement, compiled, params);
  // This handler is not given a transaction, so it looks one up on the connection after the run;
  // with none open there is nothing to cancel.
  if (txn::WriteTxn* txn = c.write_transaction()) raise_cancel(*txn);
  return ran;
}

const StatementHandlers& cancelling_handlers() {
  static const StatementHandlers h = [] {
    // Changing a copy leaves the shared handlers as they are for connections that must not be
    // cancelled.
    StatementHandlers copy = insert_test_handlers();
    copy.update = update_then_cancel;
    copy.delete_rows = delete_then_cancel;
    copy.run_compiled = compiled_then_cancel;
    return copy;
  }();
  return h;
}

const char* kIndexed = "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER NOT NULL, b TEXT)";
const char* kUnique = "CREATE UNIQUE INDEX u ON t (a)";
// The values 20 and 21 are neighbours so that a = a + 1 fails late: row 1 moves to 11, then row 2
// to 21, which row 3 still holds.
const char* kIndexedRows = "INSERT INTO t VALUES (1, 10, 'x'), (2, 20, 'y'), (3, 21, 'z')";
const char* kCounter = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL, m INTEGER)";

std::vector<FailureCase> failure_cases() {
  std::vector<std::string> indexed = {kIndexed, kUnique, kIndexedRows};
  // Row 2 holds the largest 64-bit integer, so n + 1 overflows there, after row 1 has gone from 0
  // to 1.
  std::string counters = fmt::format("INSERT INTO t VALUES (1, 0, 0), (2, {}, 0), (3, 0, 0)",
                                     std::numeric_limits<std::int64_t>::max());
  std::vector<std::string> counter_rows = {kCounter, counters};
  // The flag is true just where cancellation is the expected error. EXISTS with p.id = t.id + 1
  // picks rows 1 and 2, and row 2 again runs into 21; with p.a = t.a + 1 only row 2 matches. In
  // the updates with THEN NULL, row 1 gets a valid value before id = 2 yields NULL.
  return {
      {"RowByRowNotNull", indexed, "UPDATE t SET a = CASE WHEN id = 2 THEN NULL ELSE a + 100 END",
       false, "NOT NULL constraint failed: a"},
      {"RowByRowUniqueAfterFirstRow", indexed, "UPDATE t SET a = a + 1", false,
       "unique constraint violated on index 'u'"},
      {"RowByRowCancelled", indexed, "UPDATE t SET b = 'k' WHERE a > 0", true, kCancelled.data()},
      {"StreamingOverflow", counter_rows, "UPDATE t SET n = n + 1 WHERE id >= 1 AND id <= 3", false,
       "integer overflow"},
      {"StreamingCancelled", counter_rows, "UPDATE t SET n = 5 WHERE id >= 1 AND id <= 3", true,
       kCancelled.data()},
      {"CollectedCancelled", counter_rows, "UPDATE t SET m = 5", true, kCancelled.data()},
      {"CompiledUpdateKeyCancelled", counter_rows, "UPDATE t SET m = m + 1 WHERE id = 1", true,
       kCancelled.data()},
      {"CompiledUpdateKeyRewriteCancelled", counter_rows, "UPDATE t SET m = n - 1 WHERE id = 1",
       true, kCancelled.data()},
      {"CompiledDeleteKeyCancelled", counter_rows, "DELETE FROM t WHERE id = 1", true,
       kCancelled.data()},
      {"CompiledDeleteRangeCancelled", counter_rows, "DELETE FROM t WHERE id >= 2", true,
       kCancelled.data()},
      {"RowByRowDeleteCancelled", indexed, "DELETE FROM t WHERE a >= 20", true, kCancelled.data()},
      {"BulkDeleteCancelled", indexed, "DELETE FROM t", true, kCancelled.data()},
      {"PerCandidateUniqueAfterFirstRow", indexed,
       "UPDATE t SET a = a + 1 WHERE EXISTS (SELECT 1 FROM t AS p WHERE p.id = t.id + 1)", false,
       "unique constraint violated on index 'u'"},
      {"PerCandidateUnderCaseNotNull", counter_rows,
       "UPDATE t SET n = CASE WHEN id = 2 THEN NULL ELSE n + 1 END WHERE CASE WHEN id > 0 THEN "
       "(SELECT COUNT(*) FROM t) > 0 END",
       false, "NOT NULL constraint failed: n"},
      {"PerCandidateDeleteCancelled", indexed,
       "DELETE FROM t WHERE EXISTS (SELECT 1 FROM t AS p WHERE p.a = t.a + 1)", true,
       kCancelled.data()},
  };
}

class MutationFailureTest : public WriteFailureTest {};

TEST_P(MutationFailureTest, AutocommitLeavesTablesUnchanged) {
  check_autocommit_failure(cancelling_handlers());
}

TEST_P(MutationFailureTest, ExplicitTransactionIsPoisonedUntilRollback) {
  prepare(cancelling_handlers());
  run("BEGIN");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  // SELECT 1 reads no table and id = id keeps the row as it is, so both refusals come from the
  // state of the transaction and not from the statements.
  EXPECT_EQ(error_of("SELECT 1"), expected_refusal());
  EXPECT_EQ(error_of("UPDATE t SET id = id WHERE id = 1"), expected_refusal());
  run("ROLLBACK");
  expect_table_unchanged();
  // The wrappers would cancel the DELETE below as well, so it runs on a new connection with the
  // ordinary handlers. Its count of 1 shows that row 1 is present.
  auto reopened = Connection::open(*db, insert_test_handlers());
  ASSERT_TRUE(reopened.has_value());
  conn = std::move(*reopened);
  EXPECT_EQ(run("DELETE FROM t WHERE id = 1"), 1u) << "usable after ROLLBACK";
}

TEST_P(MutationFailureTest, CommitOfThePoisonedTransactionIsRefused) {
  check_refused_commit(cancelling_handlers());
}

INSTANTIATE_TEST_SUITE_P(Paths, MutationFailureTest, ::testing::ValuesIn(failure_cases()),
                         failure_case_name);

TEST_F(InsertTest, UpdateRefusedBeforeAnyWriteKeepsTheTransactionUsable) {
  run_all({kCounter, "INSERT INTO t VALUES (1, 1, 1), (2, 2, 2)", "BEGIN"});
  // The WHERE picks a single row and that row fails, so unlike in the cases above nothing has been
  // written yet.
  EXPECT_EQ(error_of("UPDATE t SET n = NULL WHERE id = 1"), "NOT NULL constraint failed: n");
  EXPECT_EQ(error_of("UPDATE t SET zz = 1"), "column 'zz' not found");
  EXPECT_EQ(run("UPDATE t SET m = 7 WHERE id = 2"), 1u);
  run("COMMIT");
  EXPECT_EQ(row_texts("t"), (std::vector<std::string>{"1|1|1", "2|2|7"}));
}

}  // namespace
}  // namespace keldorn::sql::testing
