#include "keldorn-sql/parser/tree_depth.h"

#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/tests/test_support.h"

namespace keldorn::sql {
namespace {

std::string repeated(std::string_view first, std::string_view each, std::size_t count,
                     std::string_view tail = "") {
  std::string sql(first);
  for (std::size_t i = 0; i < count; ++i) sql += each;
  sql += tail;
  return sql;
}

struct DepthCase {
  const char* name;
  std::string sql;
  std::size_t depth;
};

// Each level along the deepest path counts once: the statement, a query, a SELECT block,
// a set operation, a data-changing body and each expression node; lists count nothing.
TEST(TreeDepth, CountsTheDeepestPath) {
  const std::vector<DepthCase> cases = {
      {"Literal", "SELECT 1", 4},
      {"PlusChain", repeated("SELECT 1", " + 1", 99), 4 + 99},
      {"IsNullChain", repeated("SELECT a", " IS NULL", 50, " FROM t"), 4 + 50},
      {"UnionArms", repeated("SELECT 1", " UNION SELECT 1", 99), 4 + 99},
      {"UnionInDerivedTable", "SELECT * FROM (SELECT 1 UNION SELECT 2 + 2) AS d", 8},
      {"ScalarSubquery", "SELECT 1 FROM t WHERE a = (SELECT b + 1 FROM u)", 8},
      {"CteBody", repeated("WITH c AS (SELECT 1", " UNION ALL SELECT 1", 20, ") SELECT * FROM c"),
       3 + 20 + 1},
      {"InListAndCaseArmsAreLists",
       repeated("SELECT CASE WHEN a IN (1", ", 1", 5000, ") THEN 1 WHEN a = 2 THEN 2 END FROM t"),
       6},
      {"InsertValues", repeated("INSERT INTO t VALUES (1", " * 2", 30, "), (1)"), 2 + 1 + 30},
      {"InsertSelect", "INSERT INTO t SELECT 1 UNION SELECT 2", 6},
      {"UpdateSetAndWhere", repeated("UPDATE t SET a = 1 WHERE a = 1", " OR a = 1", 10), 2 + 12},
      {"DeleteReturning", "DELETE FROM t WHERE a = 1 RETURNING a + 1", 4},
      {"Explain", repeated("EXPLAIN SELECT 1", " - 1", 10), 1 + 4 + 10},
      {"CreateTableDefault", "CREATE TABLE t (a INTEGER PRIMARY KEY DEFAULT (1 + 2 + 3))", 4},
      {"TriggerBody",
       "CREATE TRIGGER g AFTER INSERT ON t FOR EACH ROW BEGIN UPDATE t SET a = a + 1; END", 5},
  };
  for (const auto& c : cases) {
    auto statement = parser::testing::parse_deep_statement(c.sql);
    ASSERT_TRUE(statement) << c.name << ": " << statement.error().message();
    EXPECT_EQ(statement_depth(*statement, 1'000'000), c.depth) << c.name;
    EXPECT_EQ(statement_depth(*statement, 2), 3u) << c.name;  // stops past its limit
  }
}

// The bound is the last depth that runs; one level more is the nesting limit's error,
// for a statement alone and for each statement of a script.
TEST(TreeDepth, ParseRefusesPastTheBound) {
  const std::string at_bound = repeated("SELECT 1", " + 1", kMaxTreeDepth - 4);
  const std::string past = at_bound + " + 1";
  ASSERT_TRUE(parse_statement(at_bound, false));
  for (const auto& refused : {parse_statement(past, false).error(),
                              parse_statements("SELECT 1; " + past, false).error()}) {
    EXPECT_EQ(refused.kind(), SqlError::parse("").kind());
    EXPECT_EQ(refused.message(), "parse error: sql parser error: recursion limit exceeded");
  }
  EXPECT_FALSE(parse_statement("CREATE VIEW v AS " + past, false));
}

// The measure keeps its path off the call stack: it survives any depth and, stopping
// early, costs little on a refusal.
TEST(TreeDepth, MeasuresTreesOfAnyDepth) {
  auto statement =
      parser::testing::parse_deep_statement(repeated("SELECT 1", " UNION ALL SELECT 1", 50000));
  ASSERT_TRUE(statement) << statement.error().message();
  EXPECT_EQ(statement_depth(*statement, 1'000'000), 4u + 50000);
  EXPECT_EQ(statement_depth(*statement, kMaxTreeDepth), kMaxTreeDepth + 1);
}

}  // namespace
}  // namespace keldorn::sql
