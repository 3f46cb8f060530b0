// A failed INSERT leaves nothing visible. Each write path is made to fail after its
// first write, by a constraint or by cancellation: in autocommit the tables stay as
// they were; inside BEGIN the next statement and COMMIT are refused until ROLLBACK,
// which restores them. After each statement every index equals the entries
// recomputed from its table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "keldorn-sql/executor/tests/insert_test_support.h"

namespace keldorn::sql::testing {
namespace {

constexpr std::string_view kPoisoned =
    "storage error: write transaction cannot be committed because an earlier mutation failed; "
    "roll it back";

// The real INSERT, with the transaction cancelled once the first VALUES row is in:
// the statement runs its first row, the flag is raised, then the rest follows.
ExecResult insert_cancelled_after_first_row(WriteTxn& txn, Connection& c, const InsertStmt& insert,
                                            std::span<const Value> params, InsertScratch& scratch,
                                            RowSink* sink, CteScope& scope) {
  const auto& values = std::get<InsertSource::Values>(insert.source.node);
  if (values.rows.size() < 2) {
    return default_statement_handlers().run_insert(txn, c, insert, params, scratch, sink, scope);
  }
  InsertStmt first = insert;
  std::get<InsertSource::Values>(first.source.node).rows.resize(1);
  auto ran = default_statement_handlers().run_insert(txn, c, first, params, scratch, sink, scope);
  if (!ran) return ran;
  if (!txn.cancel) txn.cancel = std::make_shared<buffer::CancelFlag>(0);
  txn.cancel->store(1);
  InsertStmt rest = insert;
  auto& rows = std::get<InsertSource::Values>(rest.source.node).rows;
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

struct FailureCase {
  std::string name;
  std::vector<std::string> setup;
  std::string sql;  // writes its first row, then fails
  bool by_cancellation = false;
  std::string error;
};

const char* kIndexed =
    "CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, v INTEGER CHECK (v > 0))";
const char* kUnique = "CREATE UNIQUE INDEX ua ON t (a)";
const char* kSeed = "INSERT INTO t VALUES (1, 10, 5), (2, 20, 5)";
const char* kCounter = "CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER)";

std::vector<FailureCase> failure_cases() {
  std::string counter_seed =
      fmt::format("INSERT INTO t VALUES (1, {})", std::numeric_limits<std::int64_t>::max());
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

class InsertFailureTest : public InsertTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  void prepare() {
    const FailureCase& c = GetParam();
    for (const std::string& sql : c.setup) run(sql);
    before_ = row_texts("t");
    if (c.by_cancellation) {
      auto opened = Connection::open(*db, cancelling_handlers());
      ASSERT_TRUE(opened.has_value());
      conn = std::move(*opened);
    }
  }
  std::vector<std::string> before_;
};

TEST_P(InsertFailureTest, AutocommitLeavesTablesUnchanged) {
  prepare();
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  EXPECT_EQ(row_texts("t"), before_);
  expect_indexes_consistent("t");
}

TEST_P(InsertFailureTest, ExplicitTransactionIsPoisonedUntilRollback) {
  prepare();
  run("BEGIN");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  std::string refusal = error_of("INSERT INTO t (id) VALUES (100)");
  if (GetParam().by_cancellation) {
    EXPECT_EQ(refusal, "storage error: the operation was cancelled");
  } else {
    EXPECT_EQ(refusal, kPoisoned);
  }
  run("ROLLBACK");
  EXPECT_EQ(row_texts("t"), before_);
  expect_indexes_consistent("t");
  EXPECT_EQ(run("INSERT INTO t (id) VALUES (100)"), 1u) << "usable after ROLLBACK";
}

// A refused COMMIT ends the transaction without writing any of it.
TEST_P(InsertFailureTest, CommitOfThePoisonedTransactionIsRefused) {
  prepare();
  run("BEGIN");
  EXPECT_EQ(error_of(GetParam().sql), GetParam().error);
  std::string commit = error_of("COMMIT");
  if (GetParam().by_cancellation) {
    EXPECT_EQ(commit, "storage error: the operation was cancelled");
  } else {
    EXPECT_EQ(commit, kPoisoned);
  }
  EXPECT_EQ(row_texts("t"), before_);
  expect_indexes_consistent("t");
}

INSTANTIATE_TEST_SUITE_P(Paths, InsertFailureTest, ::testing::ValuesIn(failure_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(InsertTest, FailedStatementInBeginRefusesSelectAndCommit) {
  run_all({"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER)", "INSERT INTO t VALUES (7, 7)"});
  run("BEGIN");
  EXPECT_EQ(error_of("INSERT INTO t (id) VALUES (1), (2), (1)"), "duplicate primary key");
  EXPECT_EQ(error_of("SELECT 1"), kPoisoned);
  EXPECT_EQ(error_of("COMMIT"), kPoisoned);
  EXPECT_EQ(error_of("ROLLBACK"), "no active transaction") << "the refused COMMIT ended it";
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"7|7"});
}

TEST_F(InsertTest, RefusalBeforeAnyWriteKeepsTheTransactionUsable) {
  run("CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER NOT NULL)");
  run("BEGIN");
  EXPECT_EQ(error_of("INSERT INTO t VALUES (1, NULL)"), "NOT NULL constraint failed: a");
  EXPECT_EQ(run("INSERT INTO t VALUES (2, 2)"), 1u);
  run("COMMIT");
  EXPECT_EQ(row_texts("t"), std::vector<std::string>{"2|2"});
}

}  // namespace
}  // namespace keldorn::sql::testing
