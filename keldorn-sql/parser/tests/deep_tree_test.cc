/*
 * Feeds the parser texts whose trees are far deeper than the stack could take with one frame per
 * level, and texts nested too far to be accepted. The line between the two is what matters: a flat
 * chain must succeed at any length tried here, while real nesting is stopped by a recursion budget
 * and reported as an ordinary error.
 */
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/parser/parse_entry.h"
#include "keldorn-sql/parser/renderer.h"

namespace keldorn::sql::parser {
namespace {

// With three terms and OR this gives "a OR a OR a"; zero or one term gives just "a". Single spaces
// and no parentheses match the renderer's own style, so a test can compare the rendering with the
// input directly.
std::string chain(std::size_t terms, std::string_view op) {
  std::string sql = "a";
  for (std::size_t i = 1; i < terms; ++i) {
    sql += ' ';
    sql += op;
    sql += " a";
  }
  return sql;
}

// Flat chains build left-deep trees of any depth; rendering, copying, comparing and
// destroying them must not exhaust the stack.
TEST(DeepTree, LongOrChainSurvivesEveryWalk) {
  std::string sql = chain(100000, "OR");
  auto parsed = parse_expression_text(sql, Dialect::Keldorn);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(render(*parsed), sql);
  Expr copy = *parsed;
  EXPECT_TRUE(copy == *parsed);
}

TEST(DeepTree, LongChainsInStatements) {
  std::string sql = "SELECT " + chain(20000, "+") + " FROM t WHERE " + chain(20000, "AND");
  auto parsed = parse_with_fallback(sql);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(render(parsed->statements[0]), sql);

  std::string unions = "SELECT 1";
  for (int i = 0; i < 10000; ++i) unions += " UNION ALL SELECT 1";
  auto set = parse_with_fallback(unions);
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(render(set->statements[0]), unions);
  // Parsing the rendering again compares trees as well as texts.
  auto again = parse_with_fallback(render(set->statements[0]));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->statements == set->statements);
}

TEST(DeepTree, NestingBeyondTheBudgetIsRefused) {
  // Forty levels pass and sixty are refused, so the budget may move between these without breaking
  // the test.
  std::string ok = std::string(40, '(') + "1" + std::string(40, ')');
  EXPECT_TRUE(parse_expression_text(ok, Dialect::Keldorn));
  std::string deep = std::string(60, '(') + "1" + std::string(60, ')');
  auto refused = parse_expression_text(deep, Dialect::Keldorn);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ParseErrorKind::RecursionLimit);
  EXPECT_EQ(refused.error().message(), "recursion limit exceeded");

  std::string subqueries = "SELECT 1";
  for (int i = 0; i < 60; ++i) subqueries = "SELECT * FROM (" + subqueries + ") AS s";
  auto nested = parse_with_fallback(subqueries);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "recursion limit exceeded");

  std::string nots;
  for (int i = 0; i < 60; ++i) nots += "NOT ";
  EXPECT_FALSE(parse_expression_text(nots + "a", Dialect::Keldorn));
}

}  // namespace
}  // namespace keldorn::sql::parser
