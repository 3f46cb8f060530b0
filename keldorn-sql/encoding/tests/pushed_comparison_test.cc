/*
 * Checks that a comparison evaluated directly on a stored cell gives the same answer as one on
 * decoded values and as the evaluator's own operator. view_of encodes a value into a caller's
 * buffer and opens a cell view on those bytes, and two tables of cases then go down each path with
 * one expected answer. The remaining tests look at the ordering beneath the operators, at which
 * malformed payloads are refused on opening and which only on use, and at comparisons with an
 * arithmetic step, which need an evaluator in their context.
 */
#include "keldorn-sql/encoding/pushed_comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "keldorn-sql/conversions/value_comparison.h"
#include "keldorn-sql/encoding/cell_ref.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/encoding/tests/byte_helpers.h"
#include "keldorn-sql/eval/binary_operators.h"

namespace keldorn::sql {
namespace {

using Op = BinaryOperator;

// The stored cell of `v` and a view on it; `storage` keeps the bytes alive.
CellRef view_of(const Value& v, ByteBuffer& storage) {
  // The buffer is emptied so that the cell starts at offset 0. This also ends the use of a view
  // taken earlier from the same storage, so callers finish with one view before they ask for the
  // next.
  storage.clear();
  // NULL has no cell bytes, and encode_cell refuses it, so its view is made without touching
  // storage.
  if (v.is_null()) return CellRef::null();
  // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
  // function that returns a CellRef.
  EXPECT_TRUE(encode_cell(v, storage).has_value());
  auto bounds = read_cell_bounds(storage, 0, true);
  EXPECT_TRUE(bounds.has_value());
  // The view is given the payload alone; the tag, and the length where there is one, were already
  // taken off by the bounds.
  auto cell = decode_cell_ref(
      bounds->tag, std::span(storage).subspan(bounds->payload_start, bounds->payload_size));
  EXPECT_TRUE(cell.has_value());
  return *cell;
}

// One comparison, read as `cell op constant`. The expected answer is a plain bool, so a comparison
// with NULL is listed as false. The name becomes part of the test's name and must be unique within
// the table.
struct ComparisonCase {
  const char* name;
  Value cell;
  Op op;
  Value constant;
  bool expected;
};

class PushedComparisonTest : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(PushedComparisonTest, EveryPathGivesTheEvaluatorsAnswer) {
  const ComparisonCase& c = GetParam();
  ByteBuffer storage;
  auto in_place = eval_cell_comparison(view_of(c.cell, storage), c.op, c.constant);
  ASSERT_TRUE(in_place.has_value()) << in_place.error().message();
  EXPECT_EQ(*in_place, c.expected) << "cell path";
  // Without an arithmetic step the comparison needs no evaluator, so an empty context is enough.
  auto pushed =
      eval_pushed_comparison(PushedComparison{c.op, c.constant, std::nullopt}, c.cell, {});
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(*pushed, c.expected) << "value path";
  auto direct = compare_values_with_op(c.cell, c.op, c.constant);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, c.expected);
  // The evaluator's own operator, with NULL counted as false.
  auto evaluated = eval_binary_op(c.cell, c.op, c.constant, nullptr);
  ASSERT_TRUE(evaluated.has_value()) << evaluated.error().message();
  // A NULL result does not carry the Boolean tag, so the tag is tested before as_boolean is
  // called.
  const bool evaluated_true = evaluated->tag() == ValueTag::Boolean && evaluated->as_boolean();
  // Op::Add in the table is no comparison: the other paths answer false for it, while the
  // evaluator computes a sum, which has no truth value to compare.
  if (is_comparison_operator(c.op)) {
    EXPECT_EQ(evaluated_true, c.expected) << "evaluator";
  }
}

// The last field stays zero, so the length of the interval comes from months and days alone.
Value interval_of(std::int32_t months, std::int32_t days) {
  return Value::interval({months, days, 0});
}

Value ints(std::vector<std::int64_t> items) {
  std::vector<Value> values;
  for (auto i : items) values.push_back(Value::integer(i));
  return Value::array(std::move(values));
}

std::vector<ComparisonCase> comparison_cases() {
  // NaN is neither below nor above 5 here: = and < are false, yet <= and >= are true, as if each
  // were the negation of the opposite strict operator.
  double nan = std::nan("");
  float pair[] = {1.0f, 2.0f};
  // Kinds that cannot be equal still have an order, booleans before numbers before text, so "abc"
  // > 5 holds while "abc" = 5 does not. A month counts as 30 days. Date 1 is one day after the
  // epoch, 86400 seconds or 86400000000 microseconds, so it equals that timestamp and lies below
  // the one a microsecond later.
  return {
      {"MonthEqualsThirtyDays", interval_of(1, 0), Op::Eq, interval_of(0, 30), true},
      {"MonthNotLessThanThirtyDays", interval_of(1, 0), Op::Lt, interval_of(0, 30), false},
      {"MonthAtMostThirtyDays", interval_of(1, 0), Op::LtEq, interval_of(0, 30), true},
      {"TextNotEqualInteger", Value::text("abc"), Op::Eq, Value::integer(5), false},
      {"TextDiffersFromInteger", Value::text("abc"), Op::NotEq, Value::integer(5), true},
      {"TextAboveNumbersInClassOrder", Value::text("abc"), Op::Gt, Value::integer(5), true},
      {"TextNotBelowNumbers", Value::text("abc"), Op::Lt, Value::integer(5), false},
      {"IntegerEqualsReal", Value::integer(1), Op::Eq, Value::real(1.0), true},
      {"TextBytewiseBelow", Value::text("abc"), Op::Lt, Value::text("abd"), true},
      {"TextBytewiseAboveUpperCase", Value::text("abc"), Op::Gt, Value::text("ABC"), true},
      {"ShorterTextFirst", Value::text("ab"), Op::Lt, Value::text("abc"), true},
      {"NullConstantNeverMatches", Value::integer(1), Op::NotEq, Value(), false},
      {"NullCellNeverMatches", Value(), Op::NotEq, Value::integer(1), false},
      {"NullCellNotEqualNull", Value(), Op::Eq, Value(), false},
      {"NanNotEqual", Value::real(nan), Op::Eq, Value::integer(5), false},
      {"NanAtMostFive", Value::real(nan), Op::LtEq, Value::integer(5), true},
      {"NanAtLeastFive", Value::real(nan), Op::GtEq, Value::integer(5), true},
      {"NanNotBelowFive", Value::real(nan), Op::Lt, Value::integer(5), false},
      {"NegativeZeroEqualsZero", Value::real(-0.0), Op::Eq, Value::real(0.0), true},
      {"NegativeZeroNotBelowZero", Value::real(-0.0), Op::Lt, Value::real(0.0), false},
      {"BooleanNotEqualInteger", Value::boolean(true), Op::Eq, Value::integer(1), false},
      {"BooleanBelowNumbers", Value::boolean(true), Op::Lt, Value::integer(0), true},
      {"BooleanFalseBeforeTrue", Value::boolean(false), Op::Lt, Value::boolean(true), true},
      {"ArraysElementWise", ints({1, 2}), Op::Lt, ints({1, 3}), true},
      {"ShorterArrayNotEqual", ints({1}), Op::Eq, ints({1, 2}), false},
      {"EqualArrays", ints({1, 2}), Op::GtEq, ints({1, 2}), true},
      {"DateEqualsItsMidnight", Value::date(1), Op::Eq, Value::timestamp(86400000000), true},
      {"DateBeforeLaterTimestamp", Value::date(1), Op::Lt, Value::timestamp(86400000001), true},
      {"BlobBytewise", Value::blob(testing::hex("01 02")), Op::Gt, Value::blob(testing::hex("01")),
       true},
      {"VectorsBitIdentical", Value::vector(pair), Op::Eq, Value::vector(pair), true},
      {"TimestampsAsIntegers", Value::timestamp(-5), Op::Lt, Value::timestamp(3), true},
      {"OtherOperatorsAreFalse", Value::integer(1), Op::Add, Value::integer(1), false},
  };
}

// The generator takes each test's suffix from the case's name, which GoogleTest requires to be
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, PushedComparisonTest, ::testing::ValuesIn(comparison_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A date/time value against a text reads the text as that kind first, on every path
// alike: the stored cell, the pushed value and the evaluator.
struct TextReadCase {
  // Either side may hold the text: the table has the date in the cell with a text constant, and
  // the reverse.
  const char* name;
  Value cell;
  Value constant;
  bool eq, lt;  // the answers of = and <; <> and >= are their negations
};

class PushedComparisonTextReadTest : public ::testing::TestWithParam<TextReadCase> {};

TEST_P(PushedComparisonTextReadTest, EveryPathReadsTheTextAsTheOtherKind) {
  const TextReadCase& c = GetParam();
  ByteBuffer storage;
  // Two flags give four answers because no case in the table involves NULL or NaN, for which = and
  // <> or < and >= need not be opposites.
  const std::pair<Op, bool> answers[] = {
      {Op::Eq, c.eq}, {Op::NotEq, !c.eq}, {Op::Lt, c.lt}, {Op::GtEq, !c.lt}};
  for (const auto& [op, want] : answers) {
    // view_of encodes the cell anew for each operator, so no round depends on the bytes left by
    // the one before.
    auto in_place = eval_cell_comparison(view_of(c.cell, storage), op, c.constant);
    ASSERT_TRUE(in_place.has_value()) << in_place.error().message();
    EXPECT_EQ(*in_place, want) << "cell path";
    auto pushed =
        eval_pushed_comparison(PushedComparison{op, c.constant, std::nullopt}, c.cell, {});
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    EXPECT_EQ(*pushed, want) << "value path";
    auto evaluated = eval_binary_op(c.cell, op, c.constant, nullptr);
    ASSERT_TRUE(evaluated.has_value()) << evaluated.error().message();
    // as_boolean is called without a tag check, which relies on the table having no NULL operand.
    EXPECT_EQ(evaluated->as_boolean(), want) << "evaluator";
  }
}

// Day 19723 is 2024-01-01: 54 years of 365 days make 19710, and 13 leap days fall between 1970 and
// 2024. The zoned text, 01:00 at an offset of +01:00, is midnight UTC and so timestamp 0. P1W is
// seven days, which makes the one-day interval the lesser.
std::vector<TextReadCase> text_read_cases() {
  return {
      {"DateCellTextConstant", Value::date(19723), Value::text("2024-01-01"), true, false},
      {"TextCellDateConstant", Value::text("2024-01-01"), Value::date(19723), true, false},
      {"DateCellLaterText", Value::date(19723), Value::text("2024-01-02"), false, true},
      {"TimeCellTextConstant", Value::time(0), Value::text("00:00"), true, false},
      {"TimestampCellTextConstant", Value::timestamp(0), Value::text("1970-01-01"), true, false},
      {"TimestampCellZonedText", Value::timestamp(0), Value::text("1970-01-01T01:00:00+01:00"),
       true, false},
      {"IntervalCellTextConstant", interval_of(0, 1), Value::text("1 day"), true, false},
      {"IntervalCellLongerText", interval_of(0, 1), Value::text("P1W"), false, true},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, PushedComparisonTextReadTest,
                         ::testing::ValuesIn(text_read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellRef, OrderAgainstValueMarksIncomparablePairs) {
  ByteBuffer storage;
  // The order reports a text against a number as Incomparable, although the operator > answers
  // true for such a pair through the class order.
  EXPECT_EQ(*compare_cell_with_value(view_of(Value::text("a"), storage), Value::integer(1)),
            CellOrder::Incomparable);
  EXPECT_EQ(
      *compare_cell_with_value(view_of(Value::real(std::nan("")), storage), Value::integer(1)),
      CellOrder::Incomparable);
  // Two NULLs are Equal as an order, unlike under the = operator, which never matches NULL.
  EXPECT_EQ(*compare_cell_with_value(CellRef::null(), Value()), CellOrder::Equal);
  // One month counts as 30 days and so falls below 31.
  EXPECT_EQ(*compare_cell_with_value(view_of(interval_of(1, 0), storage), interval_of(0, 31)),
            CellOrder::Less);
  EXPECT_TRUE(*cell_equals_value(view_of(Value::integer(3), storage), Value::real(3.0)));
}

TEST(CellRef, ValidatesLikeTheDecoderAndDecodesPayloadsLate) {
  // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it, so text is refused as soon as
  // the view is made.
  EXPECT_EQ(decode_cell_ref(2, testing::hex("C3 28")).error().message(),
            "invalid value: invalid UTF-8 in column");
  EXPECT_EQ(decode_cell_ref(10, testing::hex("C3 28")).error().message(),
            "invalid value: invalid UTF-8 in JSON column");
  // Tag 4 is an integer, which takes eight payload bytes; four are refused.
  EXPECT_EQ(decode_cell_ref(4, testing::hex("01 02 03 04")).error().message(),
            "invalid value: invalid fixed-width column length");
  EXPECT_EQ(decode_cell_ref(16, {}).error().message(),
            "invalid value: unknown column type tag: 16");
  // The payload's first two bytes announce three floats, 12 bytes, but only 8 follow. Opening the
  // view accepts this; the shortfall shows up when the value is materialized.
  auto short_payload = testing::hex("03 00 00 00 00 00 00 00 00 00");
  auto vector = decode_cell_ref(15, short_payload);
  ASSERT_TRUE(vector.has_value());
  EXPECT_EQ(materialize_value(*vector).error().message(),
            "invalid value: truncated vector payload");
  float one[] = {1.0f};
  // A comparison reads the payload too, so it must return an error and not a false answer.
  EXPECT_FALSE(eval_cell_comparison(*vector, Op::Eq, Value::vector(one)).has_value());
}

// Integer arithmetic and comparisons only: enough to drive the arithmetic step.
class ArithmeticEvaluator final : public ExpressionEvaluator {
 public:
  // The pushed comparisons below never need whole expressions evaluated, so this override and the
  // next just satisfy the interface with NULL.
  SqlResult<Value> eval_const_expr(const Expr&) const override { return Value(); }
  SqlResult<Value> eval_row_expr(const Expr&, std::span<const Value>, const TableSchema&,
                                 const buffer::CancelFlag*) const override {
    return Value();
  }
  SqlResult<Value> eval_binary_op(const Value& a, BinaryOperator op, const Value& b,
                                  const buffer::CancelFlag*) const override {
    // NULL in either operand gives NULL, which eval_pushed_comparison then counts as no match.
    if (a.is_null() || b.is_null()) return Value();
    if (op == Op::Add) return Value::integer(a.as_integer() + b.as_integer());
    auto holds = compare_values_with_op(a, op, b);
    if (!holds) return std::unexpected(std::move(holds.error()));
    return Value::boolean(*holds);
  }
};

TEST(PushedComparison, ArithmeticStepGoesThroughTheEvaluator) {
  ArithmeticEvaluator evaluator;
  // The context holds a pointer to the evaluator, so the evaluator must outlive it.
  RowContext context{&evaluator, nullptr};
  // Stands for `column + 1 > 5`: 5 gives 6 > 5, true, and 4 gives 5 > 5, false.
  PushedComparison column_plus_one_above_five{Op::Gt, Value::integer(5),
                                              ArithmeticStep{Op::Add, Value::integer(1), false}};
  EXPECT_TRUE(*eval_pushed_comparison(column_plus_one_above_five, Value::integer(5), context));
  EXPECT_FALSE(*eval_pushed_comparison(column_plus_one_above_five, Value::integer(4), context));
  EXPECT_FALSE(*eval_pushed_comparison(column_plus_one_above_five, Value(), context));
  // The step's last flag swaps the sides, making this `5 > column + 1`. For 3 that is 5 > 4, true;
  // unswapped it would be 4 > 5, false, so the flag decides the answer.
  PushedComparison five_above_column_plus_one{Op::Gt, Value::integer(5),
                                              ArithmeticStep{Op::Add, Value::integer(1), true}};
  EXPECT_TRUE(*eval_pushed_comparison(five_above_column_plus_one, Value::integer(3), context));
  // An arithmetic step with no evaluator in the context is reported as Unsupported and not treated
  // as a row that fails to match.
  auto missing = eval_pushed_comparison(column_plus_one_above_five, Value::integer(5), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SqlErrorKind::Unsupported);
}

}  // namespace
}  // namespace keldorn::sql
