#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/parser/sql_parse.h"
#include "keldorn-sql/parser/tests/test_support.h"
#include "keldorn-sql/parser/tree_debug.h"

namespace keldorn::sql {
namespace {

std::string chain(std::size_t terms, std::string_view op) {
  std::string sql = "a";
  for (std::size_t i = 1; i < terms; ++i) {
    sql += ' ';
    sql += op;
    sql += " t.a";
  }
  return sql;
}

// Flat chains parse into trees as deep as they are long; every walk after the parser
// must step through the stack-headroom facility as well.
TEST(ConversionDepth, LongChainsConvertResolveRenderAndDrop) {
  for (std::string_view op : {"OR", "||"}) {
    std::string sql = "SELECT " + chain(100000, op) + " FROM t";
    auto statement = parser::testing::parse_deep_statement(sql);
    ASSERT_TRUE(statement) << statement.error().message();
    Statement copy = *statement;
    EXPECT_EQ(copy, *statement);
    EXPECT_FALSE(debug_string(copy).empty());
    const auto& select = *std::get<Box<SelectStmt>>(copy.get_if<SelectQuery>()->body.node);
    const Expr& expr = select.columns.front().expr;
    EXPECT_FALSE(contains_subquery(expr));
    EXPECT_FALSE(contains_aggregate(expr, true));
    EXPECT_EQ(expr_to_string(expr).size(), chain(100000, op).size());
  }
}

TEST(ConversionDepth, DeepAliasRewriteAndStoredExpressions) {
  std::string sql = "DELETE FROM t AS x WHERE " + chain(20000, "AND") + " AND x.b = 1";
  auto statement = parser::testing::parse_deep_statement(sql);
  ASSERT_FALSE(statement);  // t.a names no source in scope: the alias hides the table
  EXPECT_EQ(statement.error().message(), "column 't.a' not found");

  auto expr = parse_expression(chain(20000, "+"));
  ASSERT_TRUE(expr) << expr.error().message();
  EXPECT_EQ(Expr(*expr), *expr);
}

}  // namespace
}  // namespace keldorn::sql
