/*
 * Checks that split_conjuncts cuts a WHERE expression at its top-level ANDs and lists the pieces
 * in written order. The table cases parse SQL and compare the pieces as text. The last test builds
 * a very long chain by hand, to show that depth neither exhausts the stack nor disturbs the order.
 */
#include "keldorn-sql/planner/conjuncts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {
namespace {

struct SplitCase {
  const char* name;
  const char* where;
  std::vector<const char*> conjuncts;
};

class SplitConjunctsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitConjunctsTest, FlattensTheAndTreeLeftFirst) {
  const SplitCase& c = GetParam();
  auto where = parse_expression(c.where);
  ASSERT_TRUE(where.has_value()) << where.error().message();
  std::vector<std::string> got;
  for (const Expr* e : split_conjuncts(*where)) got.push_back(expr_to_string(*e));
  std::vector<std::string> expected;
  // The expected texts go through the same parser and printer as the results, so spacing or
  // parentheses cannot cause a mismatch.
  for (const char* text : c.conjuncts) {
    auto e = parse_expression(text);
    ASSERT_TRUE(e.has_value());
    expected.push_back(expr_to_string(*e));
  }
  EXPECT_EQ(got, expected);
}

// AND binds tighter than OR, so a = 1 OR b = 2 AND c = 3 has OR at its root and remains one piece.
INSTANTIATE_TEST_SUITE_P(
    Shapes, SplitConjunctsTest,
    ::testing::Values(
        SplitCase{"NotAnAnd", "a = 1", {"a = 1"}},
        SplitCase{"LeftDeepChain", "a = 1 AND b = 2 AND c = 3", {"a = 1", "b = 2", "c = 3"}},
        SplitCase{"RightNested", "a = 1 AND (b = 2 AND c = 3)", {"a = 1", "b = 2", "c = 3"}},
        SplitCase{"BalancedTree",
                  "(a = 1 AND b = 2) AND (c = 3 AND d = 4)",
                  {"a = 1", "b = 2", "c = 3", "d = 4"}},
        SplitCase{"OrStaysWhole", "a = 1 OR b = 2 AND c = 3", {"a = 1 OR b = 2 AND c = 3"}},
        SplitCase{
            "AndInsideOrStaysInside", "(a = 1 OR b = 2) AND c = 3", {"a = 1 OR b = 2", "c = 3"}},
        SplitCase{"NotOfAndIsOneConjunct", "NOT (a = 1 AND b = 2)", {"NOT (a = 1 AND b = 2)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitConjunctsDeep, HundredThousandTermsFlattenInOrder) {
  // Built by hand: a left-deep chain ((t0 AND t1) AND t2) ... of 100,000 terms.
  constexpr std::int64_t kTerms = 100'000;
  // Term i reads a = i, so the literal tells which position a conjunct came from.
  auto term = [](std::int64_t i) {
    return Expr(Expr::BinaryOp{Box<Expr>(Expr(Expr::Column{"a"})), BinaryOperator::Eq,
                               Box<Expr>(Expr(Expr::Literal{Value::integer(i)}))});
  };
  Expr chain = term(0);
  for (std::int64_t i = 1; i < kTerms; ++i) {
    chain =
        Expr(Expr::BinaryOp{Box<Expr>(std::move(chain)), BinaryOperator::And, Box<Expr>(term(i))});
  }
  auto conjuncts = split_conjuncts(chain);
  ASSERT_EQ(conjuncts.size(), static_cast<std::size_t>(kTerms));
  // The stride samples eleven terms, from 0 up to 99,990.
  for (std::int64_t i = 0; i < kTerms; i += 9'999) {
    const auto* op = conjuncts[i]->get_if<Expr::BinaryOp>();
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->right->get_if<Expr::Literal>()->value.as_integer(), i);
  }
}

}  // namespace
}  // namespace keldorn::sql
