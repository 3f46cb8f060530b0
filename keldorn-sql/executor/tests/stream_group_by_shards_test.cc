// The streamed GROUP BY and aggregate with their whole-table walk cut into chunks of leaf
// pages folded on several threads, against the same statement walked in one pass: the same rows to
// the bit and the same error, for NULL groups, ties under a collation, integer sums that leave the
// 64-bit range on the way, keys that arrive out of order, values (a REAL, a key that is not an
// INTEGER) that send the statement back to one pass or to the general path, overflow values, and a
// cancelled statement.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/executor/aggregate/stream_aggregate.h"
#include "keldorn-sql/executor/aggregate/stream_group_by.h"
#include "keldorn-sql/executor/tests/select_fixture.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/schema/catalog_lookup.h"

namespace keldorn::sql::testing {
namespace {

struct ShardCase {
  const char* name;
  const char* sql;
  // Whether the walk is cut into chunks (false: the values send it back to one pass).
  bool sharded = true;
};

void PrintTo(const ShardCase& c, std::ostream* os) {
  *os << c.sql;
}

// Every chunk one leaf page, so the small table spans many chunks and threads.
constexpr AggregateShards kSharded{1, 1, 4};
constexpr AggregateShards kOnePass{std::numeric_limits<std::size_t>::max(), 32, 1};

class StreamAggregateShardsTest : public SelectTest,
                                  public ::testing::WithParamInterface<ShardCase> {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    run("CREATE TABLE p (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, t TEXT COLLATE NOCASE, "
        "big INTEGER, r REAL, m INTEGER, doc TEXT)");
    std::mt19937 random(20261217);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* words[] = {"'abc'", "'ABC'", "'Abd'", "'b'", "'B '", "NULL", "''"};
    std::string values;
    for (int id = 1; id <= 4000; ++id) {
      const std::string g = pick(12) == 0 ? "NULL" : std::to_string(pick(50));
      const std::string v = pick(8) == 0 ? "NULL" : std::to_string(pick(2001) - 1000);
      // Beyond the 64-bit range in the first chunks, back inside by the last.
      const std::string big = id <= 4   ? "4000000000000000000"
                              : id <= 8 ? "-4000000000000000000"
                                        : "1";
      const std::string r = id == 3000 ? "2.5" : "1.0";
      // An INTEGER column that holds one text late in the walk.
      const std::string m = id == 3500 ? "'x'" : std::to_string(id % 13);
      // One value long enough to be stored in an overflow chain.
      const std::string doc = id == 2000 ? fmt::format("'{}'", std::string(20000, 'd')) : "NULL";
      values += fmt::format("{}({}, {}, {}, {}, {}, {}, {}, {})", values.empty() ? "" : ", ", id, g,
                            v, words[pick(7)], big, r, m, doc);
    }
    run(fmt::format("INSERT INTO p VALUES {}", values));
    table_ = get_table_ci(conn->catalog(), "p");
    ASSERT_NE(table_, nullptr);
    for (std::size_t i = 0; i < table_->columns.size(); ++i) every_column_.push_back(i);
  }

  struct Answer {
    bool answered = false;
    std::vector<std::string> columns;
    std::vector<Row> rows;
    std::string error;
    std::size_t chunks = 0;
  };

  // A statement without GROUP BY goes through the streamed aggregate, which always
  // answers.
  Answer answer(const SelectStmt& stmt, const TableReader& from, AggregateShards shards) {
    Answer out;
    shards.chunks_used = &out.chunks;
    if (stmt.group_by.empty()) {
      auto plan = plan_stream_aggregate(stmt, *table_, nullptr);
      EXPECT_TRUE(plan.has_value() && plan->has_value());
      if (!plan || !*plan) return out;
      auto result = stream_aggregate(from, *table_, stmt, **plan, ScanPlan{}, shards);
      if (!result) {
        out.error = result.error().message();
        return out;
      }
      out.answered = true;
      out.columns = result->columns;
      out.rows = std::move(result->rows);
      return out;
    }
    auto plan = plan_stream_group_by(stmt, *table_);
    EXPECT_TRUE(plan.has_value() && plan->has_value());
    if (!plan || !*plan) return out;
    auto result = stream_group_by(from, *table_, stmt, **plan, ScanPlan{}, every_column_, shards);
    if (!result) {
      out.error = result.error().message();
      return out;
    }
    if (!*result) return out;
    out.answered = true;
    out.columns = (*result)->columns;
    out.rows = std::move((*result)->rows);
    return out;
  }

  static const SelectStmt& select_of(const SelectQuery& query) {
    return *std::get<Box<SelectStmt>>(query.body.node);
  }

  const TableSchema* table_ = nullptr;
  std::vector<std::size_t> every_column_;
};

TEST_P(StreamAggregateShardsTest, GivesTheOnePassRows) {
  const ShardCase& c = GetParam();
  auto parsed = parse_statement(c.sql, false);
  ASSERT_TRUE(parsed.has_value()) << c.sql << ": " << parsed.error().message();
  const SelectStmt& stmt = select_of(*parsed->get_if<SelectQuery>());
  txn::ReadTxn snapshot = db->begin_read();
  const TableReader from(snapshot, nullptr);
  Answer sharded = answer(stmt, from, kSharded);
  Answer one_pass = answer(stmt, from, kOnePass);
  EXPECT_EQ(one_pass.chunks, 0U) << c.sql;
  if (c.sharded) {
    EXPECT_GT(sharded.chunks, 2U) << c.sql;
    // However small the chunks asked for, a walk is cut into at most four a thread.
    EXPECT_LE(sharded.chunks, 4U * kSharded.threads) << c.sql;
  } else {
    EXPECT_EQ(sharded.chunks, 0U) << c.sql;
  }
  EXPECT_EQ(sharded.error, one_pass.error) << c.sql;
  EXPECT_EQ(sharded.answered, one_pass.answered) << c.sql;
  EXPECT_EQ(sharded.columns, one_pass.columns) << c.sql;
  ASSERT_EQ(sharded.rows.size(), one_pass.rows.size()) << c.sql;
  for (std::size_t i = 0; i < sharded.rows.size(); ++i) {
    ASSERT_EQ(sharded.rows[i].size(), one_pass.rows[i].size()) << c.sql;
    for (std::size_t j = 0; j < sharded.rows[i].size(); ++j) {
      EXPECT_TRUE(identical(sharded.rows[i][j], one_pass.rows[i][j]))
          << c.sql << ": row " << i << " column " << j << " " << display_value(sharded.rows[i][j])
          << " against " << display_value(one_pass.rows[i][j]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAggregateShardsTest,
    ::testing::Values(
        ShardCase{"CountsSumsAndExtremes",
                  "SELECT g, COUNT(*), COUNT(v), SUM(v), MIN(v), MAX(v) FROM p GROUP BY g"},
        ShardCase{"TiesUnderACollationKeepTheEarliest",
                  "SELECT g, MIN(t), MAX(t), COUNT(t) FROM p GROUP BY g"},
        ShardCase{"SumLeavesTheRangeOnTheWay", "SELECT g, SUM(big) FROM p GROUP BY g"},
        ShardCase{"AGroupPerKeyInKeyOrder", "SELECT id, COUNT(*), MAX(v) FROM p GROUP BY id"},
        ShardCase{"OrderByOutputs", "SELECT COUNT(*) AS n, g FROM p GROUP BY g ORDER BY n DESC, 2"},
        ShardCase{"OrderByAnAggregate", "SELECT g, SUM(v) FROM p GROUP BY g ORDER BY 2 DESC, g"},
        ShardCase{"ARealSendsItToOnePass", "SELECT g, SUM(r) FROM p GROUP BY g", false},
        ShardCase{"AFoldErrorSendsItToOnePass", "SELECT g, SUM(m) FROM p GROUP BY g", false},
        ShardCase{"AKeyThatIsNotAnIntegerDeclines", "SELECT m, COUNT(*) FROM p GROUP BY m"},
        ShardCase{"AnAverageIsNotSharded", "SELECT g, AVG(v) FROM p GROUP BY g", false},
        ShardCase{"OneRowOfAggregates",
                  "SELECT COUNT(*), COUNT(v), SUM(v), MIN(t), MAX(v), SUM(big) FROM p"},
        ShardCase{"OneRowWithOffset", "SELECT MIN(v), MAX(v) FROM p ORDER BY 2 LIMIT 1 OFFSET 0"},
        ShardCase{"OneRowFoldErrorSendsItToOnePass", "SELECT COUNT(*), SUM(m) FROM p", false},
        ShardCase{"OneRowRealSendsItToOnePass", "SELECT MAX(r), COUNT(r) FROM p", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamAggregateShardsTest, CancelledStatementIsInterrupted) {
  auto parsed = parse_statement("SELECT g, COUNT(*) FROM p GROUP BY g", false);
  ASSERT_TRUE(parsed.has_value());
  const SelectStmt& stmt = select_of(*parsed->get_if<SelectQuery>());
  buffer::CancelFlag cancel{1};
  txn::ReadTxn snapshot = db->begin_read();
  const TableReader from(snapshot, &cancel);
  Answer sharded = answer(stmt, from, kSharded);
  EXPECT_FALSE(sharded.error.empty());
  EXPECT_EQ(sharded.error, answer(stmt, from, kOnePass).error);
}

}  // namespace
}  // namespace keldorn::sql::testing
