// Flat chains the parser builds in a loop (operator chains, set-operation arms) make
// trees as deep as they are long. Through the whole statement path, on the engine's
// real executors, a chain written by hand runs and gives its answer; one far deeper
// than the engine walks is refused with the nesting limit's error before it runs, and
// nothing ends the process. Chains at the bound itself run on a thread started with
// the default stack, as any thread that runs statements is.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/parser/tree_depth.h"
#include "keldorn/tests/database_test_support.h"

namespace keldorn::sql {
namespace {

constexpr std::string_view kRefused = "parse error: sql parser error: recursion limit exceeded";

std::string repeated(std::string_view first, std::string_view each, std::size_t count,
                     std::string_view tail = "") {
  std::string sql(first);
  sql.reserve(first.size() + each.size() * count + tail.size());
  for (std::size_t i = 0; i < count; ++i) sql += each;
  sql += tail;
  return sql;
}

std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   std::size_t count) {
  return repeated("SELECT ", open, count) + std::string(inner) + repeated("", close, count);
}

std::string set_operation_mix(std::size_t arms) {
  static constexpr std::string_view kOps[] = {" UNION ALL SELECT 1", " INTERSECT SELECT 1",
                                              " EXCEPT SELECT 2", " UNION SELECT 3"};
  std::string sql = "SELECT 1";
  for (std::size_t i = 0; i < arms; ++i) sql += kOps[i % 4];
  return sql;
}

class LongChainTest : public keldorn::testing::DatabaseTest {
 protected:
  void SetUp() override {
    db = create(false, false);
    ASSERT_NE(db, nullptr);
    auto opened = Connection::open(*db);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    conn = std::move(*opened);
    for (const char* sql : {"CREATE TABLE t (id INTEGER PRIMARY KEY, a INTEGER, s TEXT)",
                            "CREATE TABLE log (id INTEGER PRIMARY KEY, v INTEGER)",
                            "INSERT INTO t VALUES (1, 1, 'x'), (2, NULL, 'y')"}) {
      ASSERT_TRUE(conn->execute_sql(sql).has_value()) << sql;
    }
  }
  void TearDown() override { conn.reset(); }

  // The rows as text ("NULL" for NULL), "ok" for a statement without rows, or the error.
  std::vector<std::string> outcome(const std::string& sql, std::vector<Value> params = {}) {
    auto result = conn->execute(sql, params);
    if (!result) return {result.error().message()};
    const auto* rows = std::get_if<QueryResult>(&result->node);
    if (rows == nullptr) return {"ok"};
    std::vector<std::string> out;
    for (const Row& row : rows->rows) {
      std::string line;
      for (const Value& v : row) {
        if (!line.empty()) line += "|";
        line += v.is_null() ? "NULL" : value_to_text(v).value_or("?");
      }
      out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> conn;
};

struct ChainCase {
  const char* name;
  std::string sql;
  std::vector<std::string> expected;
};

const std::vector<std::string> kRefusal = {std::string(kRefused)};

TEST_F(LongChainTest, FarTooDeepIsRefusedBeforeItRuns) {
  // Each shape a few times past the bound, the plain chains far past it.
  const std::size_t past = 3 * kMaxTreeDepth;
  const std::vector<ChainCase> cases = {
      {"Terms", repeated("SELECT 1", "+1", 200000), kRefusal},
      {"UnionArms", repeated("SELECT 1", " UNION SELECT 1", 50000), kRefusal},
      {"Parentheses", nested("(", "1", ")", 20000), kRefusal},
      {"IsNull", repeated("SELECT a", " IS NULL", past, " FROM t"), kRefusal},
      {"AndChain", repeated("SELECT id FROM t WHERE a > 0", " AND a > 0", past), kRefusal},
      {"OrChain", repeated("SELECT id FROM t WHERE a = 0", " OR a = 0", past), kRefusal},
      {"Concatenation", repeated("SELECT s", " || s", past, " FROM t"), kRefusal},
      {"JsonOperators", repeated("SELECT '{}'::jsonb", " -> 'a'", past), kRefusal},
      {"Casts", repeated("SELECT 1", "::BIGINT", past), kRefusal},
      {"SetOperationMix", set_operation_mix(past), kRefusal},
      {"NestedCalls", nested("abs(", "1", ")", past), kRefusal},
      {"NestedSubqueries", nested("(SELECT ", "1", ")", past), kRefusal},
      {"WithBody",
       repeated("WITH c AS (SELECT 1", " UNION ALL SELECT 1", past, ") SELECT count(*) FROM c"),
       kRefusal},
      {"InsertValues", repeated("INSERT INTO log VALUES (9, 1", " + 1", past, ")"), kRefusal},
      {"InsertSelect", repeated("INSERT INTO log SELECT 9, 1", " UNION SELECT 9, 1", past),
       kRefusal},
      {"UpdateSet", repeated("UPDATE t SET a = 1", " + 1", past), kRefusal},
      {"DeleteWhere", repeated("DELETE FROM t WHERE a = 0", " OR a = 0", past), kRefusal},
      {"Explain", repeated("EXPLAIN SELECT 1", " + 1", past), kRefusal},
      {"ViewBody", repeated("CREATE VIEW v AS SELECT 1", " UNION SELECT 1", past), kRefusal},
      {"TriggerBody",
       repeated("CREATE TRIGGER g AFTER INSERT ON log FOR EACH ROW BEGIN UPDATE t SET a = 1",
                " + 1", past, "; END"),
       kRefusal},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.sql), c.expected) << c.name;
  EXPECT_EQ(outcome(repeated("SELECT $1", " + $1", past), {Value::integer(1)}), kRefusal);
  // Nothing was stored or changed.
  EXPECT_EQ(outcome("SELECT id, a FROM t ORDER BY id"),
            (std::vector<std::string>{"1|1", "2|NULL"}));
  EXPECT_EQ(outcome("SELECT count(*) FROM log"), std::vector<std::string>{"0"});
  EXPECT_EQ(outcome("SELECT * FROM v"), std::vector<std::string>{"table 'v' not found"});
}

TEST_F(LongChainTest, ChainsWrittenByHandRun) {
  const std::vector<ChainCase> cases = {
      {"Terms", repeated("SELECT 1", "+1", 2999), {"3000"}},
      {"UnionAllArms",
       repeated("SELECT count(*) FROM (SELECT 1", " UNION ALL SELECT 1", 2999, ") AS d"),
       {"3000"}},
      {"UnionArms", repeated("SELECT 1", " UNION SELECT 1", 2999), {"1"}},
      {"SetOperationMix", set_operation_mix(3000) + " ORDER BY 1", {"1", "3"}},
      {"IsNull", repeated("SELECT a", " IS NULL", 3000, " FROM t ORDER BY id"), {"FALSE", "FALSE"}},
      {"AndChain", repeated("SELECT id FROM t WHERE a > 0", " AND a > 0", 3000), {"1"}},
      {"OrChain", repeated("SELECT id FROM t WHERE a = 0", " OR a = 1", 3000), {"1"}},
      {"Concatenation",
       repeated("SELECT length(s", " || s", 2999, ") FROM t WHERE id = 1"),
       {"3000"}},
      {"JsonOperators", repeated("SELECT '{}'::jsonb", " -> 'a'", 3000), {"NULL"}},
      {"Parentheses", nested("(", "1", ")", 40), {"1"}},
      {"NestedCalls", nested("abs(", "-1", ")", 40), {"1"}},
      {"NestedSubqueries", nested("(SELECT ", "1", ")", 20), {"1"}},
      {"InList", repeated("SELECT id FROM t WHERE a IN (0", ", 1", 100000, ")"), {"1"}},
      {"CaseArms",
       repeated("SELECT CASE", " WHEN a = 0 THEN 0", 10000, " ELSE 7 END FROM t"),
       {"7", "7"}},
      {"WithBody",
       repeated("WITH c AS (SELECT 1", " UNION ALL SELECT 1", 2999, ") SELECT count(*) FROM c"),
       {"3000"}},
      {"InsertValues", repeated("INSERT INTO log VALUES (1, 1", " + 1", 2999, ")"), {"ok"}},
      {"UpdateSet", repeated("UPDATE log SET v = v", " - 1", 2999), {"ok"}},
      {"DeleteWhere", repeated("DELETE FROM log WHERE v = 0", " OR v = 1", 3000), {"ok"}},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.sql), c.expected) << c.name;
  EXPECT_EQ(outcome("SELECT count(*) FROM log"), std::vector<std::string>{"0"});
  EXPECT_FALSE(outcome(repeated("EXPLAIN SELECT 1", " + 1", 2999)).empty());
  // One plan line per arm and per set operation, each written once.
  EXPECT_GE(outcome(repeated("EXPLAIN SELECT 1", " UNION SELECT 1", 2999)).size(), 5999u);
  EXPECT_EQ(outcome(repeated("SELECT $1", " + $1", 2999), {Value::integer(1)}),
            std::vector<std::string>{"3000"});
}

// View and trigger bodies are stored as text and parsed again each time they run.
TEST_F(LongChainTest, StoredBodiesWithLongChainsRun) {
  EXPECT_EQ(outcome(repeated("CREATE VIEW v AS SELECT a", " + a", 2999, " AS n FROM t")),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(outcome("SELECT n FROM v ORDER BY n"), (std::vector<std::string>{"NULL", "3000"}));
  EXPECT_EQ(outcome(repeated("CREATE VIEW u AS SELECT 1 AS n", " UNION ALL SELECT 1", 2999)),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(outcome("SELECT count(*) FROM u"), std::vector<std::string>{"3000"});
  EXPECT_EQ(outcome(repeated("CREATE TRIGGER g AFTER INSERT ON log FOR EACH ROW BEGIN "
                             "UPDATE t SET a = 0",
                             " + 1", 2999, " WHERE id = 2; END")),
            std::vector<std::string>{"ok"});
  EXPECT_EQ(outcome("INSERT INTO log VALUES (1, 1)"), std::vector<std::string>{"ok"});
  EXPECT_EQ(outcome("SELECT a FROM t WHERE id = 2"), std::vector<std::string>{"2999"});
}

// The deepest trees the engine runs, in the shapes whose walks take the most stack
// per level, on a thread with the default stack size.
TEST_F(LongChainTest, ChainsAtTheBoundRunOnAThreadOfDefaultStack) {
  const std::size_t levels = kMaxTreeDepth - 4;
  const std::vector<ChainCase> cases = {
      {"Terms", repeated("SELECT 1", "+1", levels), {std::to_string(levels + 1)}},
      {"UnionArms", repeated("SELECT 1", " UNION SELECT 1", levels), {"1"}},
      {"UnionAllInDerivedTable",
       repeated("SELECT count(*) FROM (SELECT 1", " UNION ALL SELECT 1", levels - 4, ") AS d"),
       {std::to_string(levels - 3)}},
      {"IsNull", repeated("SELECT a", " IS NULL", levels - 1, " FROM t WHERE id = 1"), {"FALSE"}},
      {"OrChain", repeated("SELECT id FROM t WHERE a = 0", " OR a = 1", levels - 2), {"1"}},
      {"DeleteWhere", repeated("DELETE FROM log WHERE v = 0", " OR v = 1", levels - 2), {"ok"}},
  };
  // EXPLAIN of the set operations, whose plan is as deep as the chain.
  std::vector<std::string> plan;
  std::thread explainer(
      [&] { plan = outcome(repeated("EXPLAIN SELECT 1", " UNION SELECT 1", levels - 1)); });
  explainer.join();
  EXPECT_GE(plan.size(), 2 * levels - 1);
  for (const auto& c : cases) {
    std::vector<std::string> got;
    std::thread runner([&] { got = outcome(c.sql); });
    runner.join();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace keldorn::sql
