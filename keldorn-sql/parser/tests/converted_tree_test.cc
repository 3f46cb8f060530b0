/*
 * Builds converted trees by hand, without going through the parser, and checks that they behave as
 * plain values: a copy shares nothing with its source, equality looks at the whole tree, and the
 * numbers behind the kinds stay put. Two small helpers make column leaves and binary nodes, moving
 * both children into boxes. The later tests grow trees many thousands of levels deep, where a
 * copy, comparison or destructor that recursed once per level would run out of stack.
 */
#include <gtest/gtest.h>

#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {
namespace {

Expr column(std::string name) {
  return Expr(Expr::Column{std::move(name)});
}

Expr binary(Expr left, BinaryOperator op, Expr right) {
  return Expr(Expr::BinaryOp{Box<Expr>(std::move(left)), op, Box<Expr>(std::move(right))});
}

// Consumers index dispatch tables by kind, so the positions are part of the contract.
TEST(ConvertedTree, KindPositionsAreFixed) {
  // A kind inserted before InSet shifts both 15 and 27, while one inserted between InSet and
  // Quantified shifts only 27, so the failing lines narrow down where the order changed.
  EXPECT_EQ(static_cast<int>(Expr::Kind::Literal), 0);
  EXPECT_EQ(static_cast<int>(Expr::Kind::InSet), 15);
  EXPECT_EQ(static_cast<int>(Expr::Kind::Quantified), 27);
  EXPECT_EQ(expr_kind_name(Expr::Kind::TypedNullRecord), "TypedNullRecord");
  EXPECT_EQ(column("a").kind(), Expr::Kind::Column);

  EXPECT_EQ(static_cast<int>(BinaryOperator::Eq), 5);
  EXPECT_EQ(static_cast<int>(BinaryOperator::VectorCosine), 30);
  EXPECT_EQ(binary_operator_name(BinaryOperator::JsonPathExistsTz), "JsonPathExistsTz");
  // The name is the enumerator's spelling, the text is what stands in SQL; both are pinned because
  // they differ here.
  EXPECT_EQ(binary_operator_text(BinaryOperator::JsonPathExistsTz), "@?_tz");
  EXPECT_EQ(binary_operator_text(BinaryOperator::And), "AND");
  EXPECT_TRUE(is_comparison_operator(BinaryOperator::GtEq));
  EXPECT_FALSE(is_comparison_operator(BinaryOperator::And));

  Statement create_index{CreateIndexStmt{}};
  EXPECT_EQ(static_cast<int>(create_index.kind()), 2);
  Statement explain{Statement::Explain{Box<Statement>(Statement{Statement::Commit{}}), false}};
  EXPECT_EQ(static_cast<int>(explain.kind()), 25);
  EXPECT_EQ(statement_kind_name(Statement::Kind::RefreshMaterializedView),
            "RefreshMaterializedView");
  EXPECT_EQ(Statement::Begin{}.access_mode, AccessMode::Default);
}

TEST(ConvertedTree, CopiesAreDeepAndCompareEqual) {
  Expr original = binary(column("a"), BinaryOperator::Add, Expr(Expr::Literal{Value::integer(1)}));
  Expr copy = original;
  EXPECT_EQ(copy, original);
  // The write goes through the copy's own boxes. If a copy shared its children, the original would
  // now hold 2 as well and the check for 1 below would fail.
  copy.get_if<Expr::BinaryOp>()->right->get_if<Expr::Literal>()->value = Value::integer(2);
  EXPECT_NE(copy, original);
  EXPECT_EQ(original.get_if<Expr::BinaryOp>()->right->get_if<Expr::Literal>()->value.as_integer(),
            1);

  // Reals compare by representation, so a NaN literal equals its copy.
  Expr nan(Expr::Literal{Value::real(std::numeric_limits<double>::quiet_NaN())});
  EXPECT_EQ(Expr(nan), nan);
}

TEST(ConvertedTree, SubqueriesAndStatementsCopyWhole) {
  SelectStmt inner;
  inner.columns.push_back(SelectItem{SelectItem::Kind::Expr, column("x"), "y"});
  inner.where_clause = binary(column("x"), BinaryOperator::Gt, column("z"));
  Expr exists(Expr::Exists{Box<SelectStmt>(inner), true});

  DeleteStmt del{"t", exists, std::nullopt};
  Statement statement{del};
  Statement copy = statement;
  EXPECT_EQ(copy, statement);
  // Only the copy loses its condition, so the two must now differ.
  copy.get_if<DeleteStmt>()->where_clause.reset();
  EXPECT_NE(copy, statement);
}

// Explain may hold Explain to any depth; copying and dropping must not care.
TEST(ConvertedTree, NestedExplainCopiesAndDrops) {
  Statement statement{Statement::Commit{}};
  for (int i = 0; i < 10000; ++i) {
    // The old tree is moved into the box before the assignment replaces it; copying it on each
    // pass would make the loop quadratic.
    statement = Statement{Statement::Explain{Box<Statement>(std::move(statement)), i % 2 == 0}};
  }
  Statement copy = statement;
  EXPECT_EQ(copy, statement);
}

TEST(ConvertedTree, LongChainsCopyCompareAndDrop) {
  Expr chain = column("a");
  for (int i = 0; i < 100000; ++i)
    chain = binary(std::move(chain), BinaryOperator::Or, column("a"));
  Expr copy = chain;
  EXPECT_EQ(copy, chain);
  // Assignment onto an existing node is exercised apart from the copy construction above.
  Expr assigned;
  assigned = copy;
  EXPECT_EQ(assigned, chain);
}

}  // namespace
}  // namespace keldorn::sql
