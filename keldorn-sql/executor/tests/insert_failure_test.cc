// A failed INSERT leaves nothing visible. Each write path is made to fail after its
// first write, by a constraint or by cancellation: in autocommit the tables stay as
// they were; inside BEGIN the next statement and COMMIT are refused until ROLLBACK,
// which restores them. After each statement every index equals the entries
// recomputed from its table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "keldorn-sql/executor/tests/write_failure_fixture.h"

namespace keldorn::sql::testing {
namespace {

// The real INSERT, with the transaction cancelled once the first VALUES row is in:
// the statement runs its first row, the flag is raised, then the rest follows.
ExecResult insert_cancelled_after_first_row(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                                            std::span<const Value> params, InsertScratch& scratch,
                                            RowSink* sink, CteScope& scope) {
  // std::get throws std::bad_variant_access for a source other than VALUES, so a statement run
  // through this handler must list its rows. The reference points into the caller's statement,
  // which stays whole while the copies below are cut.
  const auto& values = std::get<InsertSource::Values>(insert.source.node);
  // With fewer than two rows there is no gap to cancel in, so the statement runs whole and
  // uncancelled. That lets a one-row INSERT, such as that of id 100 below, succeed under this
  // handler.
  if (values.rows.size() < 2) {
    return default_statement_handlers().run_insert(txn, c, insert, params, scratch, sink, scope);
  }
  InsertStmt first = insert;
  std::get<InsertSource::Values>(first.source.node).rows.resize(1);
  auto ran = default_statement_handlers().run_insert(txn, c, first, params, scratch, sink, scope);
  if (!ran) return ran;
  // The flag goes up only once the first run has succeeded, in the same transaction, so the second
  // run starts cancelled with a write behind it. For VALUES (3, 30, 5), (4, 40, 5) the first run
  // takes id 3 and the second is left with id 4.
  raise_cancel(txn);
  InsertStmt rest = insert;
  auto& rows = std::get<InsertSource::Values>(rest.source.node).rows;
  // The source is the caller's list, not the copy's own: assign must not be given iterators into
  // the vector it fills.
  rows.assign(values.rows.begin() + 1, values.rows.end());
  return default_statement_handlers().run_insert(txn, c, rest, params, scratch, sink, scope);
}

const StatementHandlers& cancelling_handlers() {
  static const StatementHandlers h = [] {
    StatementHandlers copy = insert_test_handlers();
    copy.run_insert = insert_cancelled_after_first_row;
    return copy;
  }();
  return h;
}

const char* kIndexed =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, v INTEGER CHECK (v > 0))";
const char* kUnique = "CREATE UNIQUE INDEX ua ON t (a)";
const char* kSeed = "INSERT INTO t VALUES (1, 10, 5), (2, 20, 5)";
const char* kCounter = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)";

std::vector<FailureCase> failure_cases() {
  // The largest 64-bit integer is 9223372036854775807, so n + 1 on row 1 overflows. The row with
  // id 3 is new and goes in first, which puts a write before the failure.
  std::string counter_seed =
      fmt::format("INSERT INTO t VALUES (1, {})", std::numeric_limits<std::int64_t>::max());
  // In these cases the first VALUES row is acceptable and the trouble comes with the second; the
  // flag is true where that trouble is the cancellation. In the unique case id 4 is free, but a =
  // 10 belongs to seeded row 1. In the cancelled counter upsert the first row has already raised n
  // from 1 to 2, and in the general one a has gone from 10 to 110, which moves an entry of ua.
  return {
      {"PlainInsertDuplicateKey",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (3, 30, 5), (1, 40, 5)",
       false,
       "duplicate primary key"},
      {"PlainInsertUniqueAfterRowWrite",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (3, 30, 5), (4, 10, 5)",
       false,
       "unique constraint violated on index 'ua'"},
      {"PlainInsertCancelled",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (3, 30, 5), (4, 40, 5)",
       true,
       "storage error: the operation was cancelled"},
      {"CounterUpsertOverflow",
       {kCounter, counter_seed},
       "INSERT INTO t VALUES (3, 0), (1, 0) ON CONFLICT (id) DO UPDATE SET n = n + 1",
       false,
       "integer overflow"},
      {"CounterUpsertCancelled",
       {kCounter, "INSERT INTO t VALUES (1, 1)"},
       "INSERT INTO t VALUES (1, 0), (1, 0) ON CONFLICT (id) DO UPDATE SET n = n + 1",
       true,
       "storage error: the operation was cancelled"},
      {"GeneralUpsertCheck",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (3, 30, 5), (1, 0, 5) ON CONFLICT (id) DO UPDATE SET v = 0",
       false,
       "CHECK constraint failed: v"},
      {"GeneralUpsertCancelled",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (1, 0, 5), (2, 0, 5) ON CONFLICT (id) DO UPDATE SET a = a + 100",
       true,
       "storage error: the operation was cancelled"},
      {"DoNothingCancelled",
       {kIndexed, kUnique, kSeed},
       "INSERT INTO t VALUES (3, 30, 5), (4, 40, 5) ON CONFLICT DO NOTHING",
       true,
       "storage error: the operation was cancelled"},
  };
}

class InsertFailureTest : public WriteFailureTest {};

TEST_P(InsertFailureTest, AutocommitLeavesTablesUnchanged) {
  check_autocommit_failure(cancelling_handlers());
}

TEST_P(InsertFailureTest, ExplicitTransactionIsPoisonedUntilRollback) {
  prepare(cancelling_handlers());
  run("BEGIN");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  // This row is valid in both table shapes, so a refusal can only come from the state of the
  // transaction. The same text succeeds after ROLLBACK.
  EXPECT_EQ(error_of("INSERT INTO t (id) VALUES (100)"), expected_refusal());
  run("ROLLBACK");
  expect_table_unchanged();
  EXPECT_EQ(run("INSERT INTO t (id) VALUES (100)"), 1u) << "usable after ROLLBACK";
}

// A refused COMMIT ends the transaction without writing any of it.
TEST_P(InsertFailureTest, CommitOfThePoisonedTransactionIsRefused) {
  check_refused_commit(cancelling_handlers());
}

INSTANTIATE_TEST_SUITE_P(Paths, InsertFailureTest, ::testing::ValuesIn(failure_cases()),
                         failure_case_name);

TEST_F(InsertTest, FailedStatementInBeginRefusesSelectAndCommit) {
  run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)", "INSERT INTO t VALUES (7, 7)"});
  run("BEGIN");
  // The third row repeats the key of the first, so the statement fails after rows of its own were
  // accepted, not on its first row.
  EXPECT_EQ(error_of("INSERT INTO t (id) VALUES (1), (2), (1)"), "duplicate primary key");
  EXPECT_EQ(error_of("SELECT 1"), kPoisoned);
  EXPECT_EQ(error_of("COMMIT"), kPoisoned);
  EXPECT_EQ(error_of("ROLLBACK"), "no active transaction") << "the refused COMMIT ended it";
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"7|7"});
}

TEST_F(InsertTest, RefusalBeforeAnyWriteKeepsTheTransactionUsable) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER NOT NULL)");
  run("BEGIN");
  // The NULL is found while the only row is being checked, before a write, so the transaction
  // stays open and the next INSERT and COMMIT go through.
  EXPECT_EQ(error_of("INSERT INTO t VALUES (1, NULL)"), "NOT NULL constraint failed: a");
  EXPECT_EQ(run("INSERT INTO t VALUES (2, 2)"), 1u);
  run("COMMIT");
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"2|2"});
}

}  // namespace
}  // namespace keldorn::sql::testing
