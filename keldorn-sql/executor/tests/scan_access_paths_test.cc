#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/tests/test_support.h"
#include "keldorn-sql/parser/tree_depth.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/read_scope.h"

namespace keldorn::sql::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::string values_list(int from, int to, const char* shape) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += fmt::format("{}{}", out.empty() ? "" : ", ", fmt::format(fmt::runtime(shape), i));
  }
  return out;
}

Rows ids(int from, int to) {
  Rows out;
  for (int i = from; i <= to; ++i) out.push_back({std::to_string(i)});
  return out;
}

// r: keys 1..10. p: composite key (a, b), a and b in 1..4. ix: 60 rows with a = 1,
// then 20 with a = 2, under an index on (a, id) that yields each a's rows in key order.
// ik: the same rows under an index on (a, k) that yields them in descending key order.
class ScanTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run("CREATE TABLE r (id INTEGER PRIMARY KEY, v INTEGER)");
    run("INSERT INTO r VALUES " + values_list(1, 10, "({0}, {0})"));
    run("CREATE TABLE p (a INTEGER, b INTEGER, c INTEGER, PRIMARY KEY (a, b))");
    std::string cells;
    for (int a = 1; a <= 4; ++a) {
      for (int b = 1; b <= 4; ++b) {
        cells += fmt::format("{}({}, {}, {})", cells.empty() ? "" : ", ", a, b, a * 10 + b);
      }
    }
    run("INSERT INTO p VALUES " + cells);
    run("CREATE TABLE ix (id INTEGER PRIMARY KEY, a INTEGER, UNIQUE (a, id))");
    run("INSERT INTO ix VALUES " + values_list(1, 60, "({}, 1)"));
    run("INSERT INTO ix VALUES " + values_list(61, 80, "({}, 2)"));
    run("CREATE TABLE ik (id INTEGER PRIMARY KEY, a INTEGER, k TEXT)");
    run("CREATE INDEX ik_ak ON ik (a, k)");
    run("INSERT INTO ik VALUES " + values_list(1, 60, "({0}, 1, CAST(100 - {0} AS TEXT))"));
    run("INSERT INTO ik VALUES " + values_list(61, 80, "({0}, 2, CAST(100 - {0} AS TEXT))"));
  }

  // The query's error on a snapshot whose read budget allows 64 bytes a value; empty
  // when it succeeds.
  std::string budgeted_error(std::string_view sql) {
    auto parsed = parse_statement(sql, false);
    EXPECT_TRUE(parsed.has_value()) << sql;
    const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
    txn::ReadTxn snapshot = db->begin_read();
    snapshot.set_read_budget(txn::new_read_budget(64, 1 << 20));
    auto result = execute_select(TableReader(snapshot, nullptr), conn->catalog(), stmt, CteScope{});
    return result ? std::string() : result.error().message();
  }

  // The rows of the query and the entries its walks stepped over.
  std::pair<Rows, std::uint64_t> rows_and_reads(std::string_view sql) {
    txn::ReadScope scope = txn::open_read_scope(db->manager().manager_id);
    Rows rows = rows_of(sql);
    txn::close_read_scope(scope.counter, scope.manager_id);
    return {std::move(rows), scope.counter->value()};
  }
};

struct ReadCase {
  const char* name;
  const char* sql;
  Rows rows;
  std::uint64_t reads;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.sql;
}

class ScanReadsTest : public ScanTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ScanReadsTest, ReadsOnlyWhatThePlanCovers) {
  const ReadCase& c = GetParam();
  auto [rows, reads] = rows_and_reads(c.sql);
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(reads, c.reads);
}

TEST_P(ScanReadsTest, WriteTransactionReadsTheSame) {
  const ReadCase& c = GetParam();
  run("BEGIN");
  auto [rows, reads] = rows_and_reads(c.sql);
  run("ROLLBACK");
  EXPECT_EQ(rows, c.rows);
  EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ScanReadsTest,
    ::testing::Values(
        ReadCase{"PointLookupWalksNothing", "SELECT id FROM r WHERE id = 3", {{"3"}}, 0},
        ReadCase{"FullScan", "SELECT id FROM r", ids(1, 10), 10},
        // The entry 5 ends the walk; nothing after it is read.
        ReadCase{"BelowStopsAtFirstKeyNotBelow", "SELECT id FROM r WHERE id < 5", ids(1, 4), 5},
        // The walk starts at 5 and skips it.
        ReadCase{"AboveStartsAtTheBound", "SELECT id FROM r WHERE id > 5", ids(6, 10), 6},
        ReadCase{"BetweenReadsOnePastTheEnd", "SELECT id FROM r WHERE id BETWEEN 3 AND 4",
                 ids(3, 4), 3},
        ReadCase{"RangeWithResidualFilter",
                 "SELECT id FROM r WHERE id >= 8 AND v <> 9",
                 {{"8"}, {"10"}},
                 3},
        ReadCase{"RowCapStopsAFullScan", "SELECT id FROM r LIMIT 3", ids(1, 3), 3},
        ReadCase{"RowCapCountsRowsThatPass", "SELECT id FROM r WHERE v > 4 ORDER BY id LIMIT 2",
                 ids(5, 6), 6},
        ReadCase{"RowCapCoversOffset", "SELECT id FROM r WHERE id > 0 LIMIT 2 OFFSET 3", ids(4, 5),
                 5},
        ReadCase{"PrefixStopsAtTheFirstKeyOutside",
                 "SELECT b FROM p WHERE a = 2",
                 {{"1"}, {"2"}, {"3"}, {"4"}},
                 5},
        ReadCase{"PrefixWithFilter", "SELECT b FROM p WHERE a = 4 AND c > 42", {{"3"}, {"4"}}, 4},
        // Batches of at least 32 keys; fetching stops at the cap.
        ReadCase{"BatchedIndexWalkCapFive", "SELECT id FROM ix WHERE a = 1 ORDER BY id LIMIT 5",
                 ids(1, 5), 32},
        ReadCase{"BatchedIndexWalkCapForty", "SELECT id FROM ix WHERE a = 1 ORDER BY id LIMIT 40",
                 ids(1, 40), 40},
        // A second batch resumes at the first one's last entry, passes it over and ends at
        // the first entry past the prefix: 32 + 1 + 28 + 1 entries.
        ReadCase{"BatchedIndexWalkSecondBatch",
                 "SELECT id FROM ix WHERE a = 1 AND id % 2 = 0 ORDER BY id LIMIT 20",
                 {{"2"},  {"4"},  {"6"},  {"8"},  {"10"}, {"12"}, {"14"}, {"16"}, {"18"}, {"20"},
                  {"22"}, {"24"}, {"26"}, {"28"}, {"30"}, {"32"}, {"34"}, {"36"}, {"38"}, {"40"}},
                 62},
        // Without a cap the walk reads its prefix and the one entry past it.
        ReadCase{"IndexWalkWithoutCap", "SELECT COUNT(*) FROM ix WHERE a = 1", {{"60"}}, 61},
        ReadCase{"IndexRangeOnTheKeyPart", "SELECT id FROM ix WHERE a = 2 AND id > 78", ids(79, 80),
                 3},
        // The index holds more than half the rows out of key order: once 42 of its entries
        // are counted the table is walked in key order up to the cap (103 reads through the
        // index).
        ReadCase{"KeyOrderWalkWhenTheIndexHoldsMostRows",
                 "SELECT id FROM ik WHERE a = 1 ORDER BY id LIMIT 5", ids(1, 5), 47},
        ReadCase{"KeyOrderWalkPassesRowsThatFail",
                 "SELECT id FROM ik WHERE a = 1 AND id % 10 = 3 ORDER BY id LIMIT 3",
                 {{"3"}, {"13"}, {"23"}},
                 65},
        // Fewer than half: its entries are counted, then read through the index and sorted.
        ReadCase{"IndexWalkWhenTheIndexHoldsFewRows",
                 "SELECT id FROM ik WHERE a = 2 ORDER BY id LIMIT 3", ids(61, 63), 40}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScanTest, WriteTransactionWalksSeeItsOwnRows) {
  run("BEGIN");
  run("INSERT INTO r VALUES (0, 0), (11, 11)");
  run("INSERT INTO p VALUES (2, 0, 20), (2, 9, 29)");
  run("INSERT INTO ix VALUES (0, 1), (100, 2)");
  EXPECT_EQ(rows_of("SELECT id FROM r WHERE id < 2"), (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(rows_of("SELECT id FROM r WHERE id > 9"), (Rows{{"10"}, {"11"}}));
  EXPECT_EQ(rows_of("SELECT b FROM p WHERE a = 2"),
            (Rows{{"0"}, {"1"}, {"2"}, {"3"}, {"4"}, {"9"}}));
  EXPECT_EQ(rows_of("SELECT id FROM ix WHERE a = 1 ORDER BY id LIMIT 2"), (Rows{{"0"}, {"1"}}));
  EXPECT_EQ(rows_of("SELECT id FROM ix WHERE a = 2 AND id > 79"), (Rows{{"80"}, {"100"}}));
  run("ROLLBACK");
  EXPECT_EQ(rows_of("SELECT id FROM r WHERE id < 2"), (Rows{{"1"}}));
  EXPECT_EQ(rows_of("SELECT id FROM ix WHERE a = 2 AND id > 79"), (Rows{{"80"}}));
}

// A flag set before the statement ends every route with Interrupted before a page of
// the table is read.
TEST_F(ScanTest, CancelledBeforeTheFirstPage) {
  auto flag = std::make_shared<buffer::CancelFlag>(1);
  for (const char* sql :
       {"SELECT id FROM r", "SELECT id FROM r WHERE id < 5", "SELECT b FROM p WHERE a = 2",
        "SELECT id FROM ix WHERE a = 1 ORDER BY id LIMIT 5", "SELECT id FROM r WHERE v = 3",
        "SELECT id FROM r ORDER BY v LIMIT 2", "SELECT id FROM r WHERE id = 3"}) {
    txn::ReadScope scope = txn::open_read_scope(db->manager().manager_id);
    std::string error = db->with_cancellation_scope(flag, [&] { return error_of(sql); });
    txn::close_read_scope(scope.counter, scope.manager_id);
    EXPECT_NE(error.find("the operation was cancelled"), std::string::npos) << sql << ": " << error;
    EXPECT_EQ(scope.counter->value(), 0u) << sql;
  }
}

// Every walk of the scan over the clause (conjuncts, bounds, columns read, evaluation)
// survives a chain this long, on the snapshot and inside the write transaction.
TEST_F(ScanTest, HundredThousandAndedTermsFilter) {
  auto chained = [](int terms) {
    std::string sql = "SELECT id FROM r WHERE id > 2";
    for (int i = 1; i < terms; ++i) sql += i % 2 == 0 ? " AND v > 1" : " AND id <> 7";
    return sql;
  };
  const std::string sql = chained(100'000);
  auto parsed = parser::testing::parse_deep_statement(sql);
  ASSERT_TRUE(parsed.has_value());
  const auto& stmt = *std::get<Box<SelectStmt>>(parsed->get_if<SelectQuery>()->body.node);
  auto ids_of = [&](const TableReader& from) {
    auto result = execute_select(from, conn->catalog(), stmt, CteScope{});
    std::vector<std::int64_t> out;
    EXPECT_TRUE(result.has_value()) << result.error().message();
    if (result) {
      for (const Row& row : result->rows) out.push_back(row[0].as_integer());
    }
    return out;
  };
  const std::vector<std::int64_t> expected = {3, 4, 5, 6, 8, 9, 10};
  txn::ReadTxn snapshot = db->begin_read();
  EXPECT_EQ(ids_of(TableReader(snapshot, nullptr)), expected);
  {
    auto write = db->begin_write();
    ASSERT_TRUE(write.has_value());
    EXPECT_EQ(ids_of(TableReader(*write, nullptr)), expected);
  }
  // The connection's own road too: the statement cache compiles the text before it runs.
  // It refuses a tree deeper than the engine runs, and runs one as deep as that.
  auto refused = conn->execute(sql, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "parse error: sql parser error: recursion limit exceeded");
  auto through_connection = conn->execute(chained(static_cast<int>(kMaxTreeDepth) - 10), {});
  ASSERT_TRUE(through_connection.has_value()) << through_connection.error().message();
  const auto* rows = std::get_if<QueryResult>(&through_connection->node);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->rows.size(), expected.size());
}

// The read budget is charged per value: one over the per-value limit fails the scan
// with the value's size and the limit in the message.
TEST_F(ScanTest, ValueOverThePerValueLimitFailsTheScan) {
  std::string text;
  ByteBuffer encoded;
  while (encoded.size() < 100) {
    text += 'x';
    encoded.clear();
    ASSERT_TRUE(encode_row(std::vector<Value>{Value::text(text)}, encoded).has_value());
  }
  ASSERT_EQ(encoded.size(), 100u);
  run("CREATE TABLE big (id INTEGER PRIMARY KEY, t TEXT)");
  run(fmt::format("INSERT INTO big VALUES (1, 'y'), (2, '{}')", text));
  for (const char* sql : {"SELECT id FROM big", "SELECT id FROM big WHERE id > 0",
                          "SELECT id FROM big WHERE t = 'y'"}) {
    EXPECT_NE(budgeted_error(sql).find("value is 100 bytes, per-value limit is 64 bytes"),
              std::string::npos)
        << sql << ": " << budgeted_error(sql);
  }
  EXPECT_EQ(budgeted_error("SELECT id FROM big WHERE id = 1"), "");
}

}  // namespace
}  // namespace keldorn::sql::testing
