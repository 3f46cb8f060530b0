/*
 * Tests how column values come about when they are not simply read: defaults, generated values and
 * decoded rows. A stub evaluator that knows only literals stands behind all of them through
 * kContext, so an expected result comes either from a literal in the test or from the function
 * under test. The row test encodes its key and rows with the real encoders and decodes them
 * against a built schema.
 */
#include "keldorn-sql/relation/column_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"

namespace keldorn::sql {
namespace {

// Literals evaluate to themselves, with or without a row; anything else is NULL.
class LiteralEvaluator final : public ExpressionEvaluator {
 public:
  SqlResult<Value> eval_const_expr(const Expr& e) const override { return literal_of(e); }
  SqlResult<Value> eval_row_expr(const Expr& e, std::span<const Value>, const TableSchema&,
                                 const buffer::CancelFlag*) const override {
    return literal_of(e);
  }
  // Constant NULL, so the 9 and -5 expected from the fast forms below cannot have come from here.
  SqlResult<Value> eval_binary_op(const Value&, BinaryOperator, const Value&,
                                  const buffer::CancelFlag*) const override {
    return Value();
  }

 private:
  static Value literal_of(const Expr& e) {
    const auto* literal = e.get_if<Expr::Literal>();
    return literal ? literal->value : Value();
  }
};

// Declared before kContext, which keeps a pointer to it. The null beside that pointer means no
// cancel flag.
const LiteralEvaluator kEvaluator;
const RowContext kContext{&kEvaluator, nullptr};

ExprPtr literal(Value v) {
  return std::make_shared<const Expr>(Expr::Literal{std::move(v)});
}

TEST(ColumnDefault, CoercedToTheColumnAndCheckedForNull) {
  // A REAL default for an INTEGER column is converted and loses its fraction: 5.7 becomes 5.
  auto five = eval_column_default(*literal(Value::real(5.7)),
                                  ColumnTarget{DataType::of(ValueTag::Integer), true, "n", false},
                                  kContext);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->as_integer(), 5);
  // The target is not nullable, and the message takes the column name from it.
  auto null_into_not_null = eval_column_default(
      *literal(Value()), ColumnTarget{DataType::of(ValueTag::Text), false, "name", false},
      kContext);
  ASSERT_FALSE(null_into_not_null.has_value());
  EXPECT_EQ(null_into_not_null.error().message(), "NOT NULL constraint failed: name");
  // Conversion has limits: an integer is not turned into text but refused.
  auto mismatch =
      eval_column_default(*literal(Value::integer(5)),
                          ColumnTarget{DataType::of(ValueTag::Text), true, "t", false}, kContext);
  EXPECT_EQ(mismatch.error().message(), "type mismatch: expected TEXT, got INTEGER");
  // The flag is already set before the call, so even a plain literal is interrupted, and the error
  // is of the Storage kind.
  buffer::CancelFlag cancelled{1};
  auto interrupted = eval_column_default(
      *literal(Value::integer(1)), ColumnTarget{DataType::of(ValueTag::Integer), true, "n", false},
      RowContext{&kEvaluator, &cancelled});
  ASSERT_FALSE(interrupted.has_value());
  EXPECT_EQ(interrupted.error().kind(), SqlErrorKind::Storage);
  // An empty context has no evaluator, which must come back as an Unsupported error.
  EXPECT_EQ(eval_column_default(*literal(Value::integer(1)),
                                ColumnTarget{DataType::of(ValueTag::Integer), true, "n", false}, {})
                .error()
                .kind(),
            SqlErrorKind::Unsupported);
}

TEST(GeneratedValue, FastFormsAndTheirFallThrough) {
  // Both columns keep position 0; the layout does not mind, since it goes by their place in the
  // list.
  auto schema =
      *build_physical_layout(TableParts{"t", std::vector<ColumnSchema>(2), {}, {}, {}, {}, {}});
  // A text no arithmetic form could produce, so seeing it proves that the general expression was
  // used.
  auto general = literal(Value::text("general"));
  LinearForm x_times_two_plus_one{0, 2, 1};
  // Twice 2^62 is 2^63, one more than a signed 64-bit integer holds. Overflow is an error here and
  // does not fall through to the general expression.
  std::vector<Value> big = {Value::integer(std::int64_t{1} << 62), Value()};
  auto overflow = eval_generated_value(x_times_two_plus_one, *general, big, schema, kContext);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().message(), "integer overflow");
  // The linear form reads column 0 only: 4 * 2 + 1 = 9. The sum form further down adds both
  // columns: 4 + -9 = -5.
  std::vector<Value> four = {Value::integer(4), Value::integer(-9)};
  EXPECT_EQ(
      eval_generated_value(x_times_two_plus_one, *general, four, schema, kContext)->as_integer(),
      9);
  // A NULL operand makes the fast form give way to the general expression.
  std::vector<Value> null_x = {Value(), Value()};
  EXPECT_EQ(
      eval_generated_value(x_times_two_plus_one, *general, null_x, schema, kContext)->as_text(),
      "general");
  EXPECT_EQ(eval_generated_value(SumForm{0, 1}, *general, four, schema, kContext)->as_integer(),
            -5);
  std::vector<Value> sum_overflow = {Value::integer(INT64_MAX), Value::integer(1)};
  EXPECT_FALSE(eval_generated_value(SumForm{0, 1}, *general, sum_overflow, schema, kContext));
}

TEST(DecodeRow, RowFromBeforeAddColumnReadsItsDefault) {
  TableParts parts;
  parts.name = "t";
  for (const char* name : {"id", "a", "added"}) {
    ColumnSchema c;
    c.name = name;
    c.data_type = DataType::of(ValueTag::Integer);
    // Taken before the push_back, so the size is the index the column is about to get.
    c.position = static_cast<std::uint16_t>(parts.columns.size());
    parts.columns.push_back(c);
  }
  parts.columns[2].default_expr = literal(Value::integer(42));
  parts.columns[2].default_sql = "42";
  // The key column has no slot, so a stored row holds only "a" in slot 0 and "added" in slot 1.
  parts.primary_key = {0};
  auto schema = *build_physical_layout(std::move(parts));
  ByteBuffer key;
  encode_key_row(std::vector<Value>{Value::integer(1)}, key);
  // One value only, as in a row written before "added" existed. Slot 1 is missing from it, so the
  // default 42 is read.
  ByteBuffer old_row;
  ASSERT_TRUE(encode_row(std::vector<Value>{Value::integer(2)}, old_row));
  auto values = decode_row(schema, key, old_row, kContext);
  ASSERT_TRUE(values.has_value()) << values.error().message();
  EXPECT_EQ((*values)[2].as_integer(), 42);
  // Here slot 1 is present and holds NULL. It must stay NULL: the default replaces a missing slot,
  // not a stored NULL.
  ByteBuffer new_row;
  ASSERT_TRUE(encode_row(std::vector<Value>{Value::integer(2), Value()}, new_row));
  EXPECT_TRUE((*decode_row(schema, key, new_row, kContext))[2].is_null());
}

}  // namespace
}  // namespace keldorn::sql
