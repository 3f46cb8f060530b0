/*
 * Evaluates parsed expressions through the shared evaluator, over a row with its schema or as
 * constants, and compares the shown value or error text. A last test covers the text form of a
 * timestamp cast.
 */
#include "keldorn-sql/eval/row_expression_evaluator.h"

#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql {
namespace {

TEST(RowExpressionEvaluator, EvaluatesOverARowOfTheSchema) {
  TableSchema schema;
  schema.columns.resize(2);
  schema.columns[0].name = "a";
  schema.columns[1].name = "b";
  schema.columns[1].collation = Collation::NoCase;
  const std::vector<Value> row = {Value::integer(2), Value::text("X")};
  // With a = 2 the left side is INTEGER 20 and the comparison is BOOLEAN; the sum is refused, as a
  // boolean does not turn into a number.
  auto expr = parse_expression("a * 10 + (b = 'x')");
  ASSERT_TRUE(expr.has_value());
  const ExpressionEvaluator& evaluator = row_expression_evaluator();
  EXPECT_EQ(testing::show(evaluator.eval_row_expr(*expr, row, schema, nullptr)),
            "error: type mismatch: expected numeric, got INTEGER and BOOLEAN");
  auto sum = parse_expression("a * 10 + length_of_nothing");
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(testing::show(evaluator.eval_row_expr(*sum, row, schema, nullptr)),
            "error: column 'length_of_nothing' not found");
  // "X" equals 'x' only because the schema gives column b the NOCASE collation.
  auto nocase = parse_expression("b = 'x'");
  ASSERT_TRUE(nocase.has_value());
  EXPECT_EQ(testing::show(evaluator.eval_row_expr(*nocase, row, schema, nullptr)), "BOOLEAN TRUE");
}

TEST(RowExpressionEvaluator, ConstantsAndOperators) {
  auto expr = parse_expression("1 + 2");
  ASSERT_TRUE(expr.has_value());
  const ExpressionEvaluator& evaluator = row_expression_evaluator();
  EXPECT_EQ(testing::show(evaluator.eval_const_expr(*expr)), "INTEGER 3");
  EXPECT_EQ(testing::show(evaluator.eval_binary_op(Value::integer(1), BinaryOperator::Div,
                                                   Value::integer(0), nullptr)),
            "error: division by zero");
}

// The value layer's cast of date/time values to text now has its display form.
TEST(DatetimeDisplayText, CastValueToTextUsesTheDisplayForm) {
  // One microsecond before the epoch must borrow from the previous day: the time part is
  // 23:59:59.999999 of 1969-12-31, not a negative fraction of 1970-01-01.
  auto text = cast_value(Value::timestamp(-1), DataType::of(ValueTag::Text));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->as_text(), "1969-12-31 23:59:59.999999");
}

}  // namespace
}  // namespace keldorn::sql
