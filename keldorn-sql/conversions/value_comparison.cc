/*
 * Decides a comparison operator by finding an order between two values and letting holds turn it
 * into a boolean. compare_values_with_op settles NULLs and array pairs first, then asks
 * datetime_order, which answers with an error, an order, or nothing; nothing falls through to
 * value_eq or the class order, as do pairs without a date/time value. compare_cast_with_op starts
 * from a cast its caller already has, and shares order_of_cast so that both routes order alike.
 */
#include "keldorn-sql/conversions/value_comparison.h"

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/types/value_hash.h"
#include "keldorn-sql/types/value_order.h"

namespace keldorn::sql {

namespace {

bool is_datetime(ValueTag tag) {
  return tag == ValueTag::Time || tag == ValueTag::Date || tag == ValueTag::Timestamp ||
         tag == ValueTag::Interval;
}

bool holds(std::weak_ordering order, BinaryOperator op) {
  switch (op) {
    case BinaryOperator::Eq:
      return order == 0;
    case BinaryOperator::NotEq:
      return order != 0;
    case BinaryOperator::Lt:
      return order < 0;
    case BinaryOperator::Gt:
      return order > 0;
    case BinaryOperator::LtEq:
      return order <= 0;
    case BinaryOperator::GtEq:
      return order >= 0;
    default:
      return false;
  }
}

// The date/time pairings the evaluator converts before comparing; nothing when the
// class order decides.
using Ordering = SqlResult<std::optional<std::weak_ordering>>;

// The order of a date/time value and the other operand after its cast to that kind.
std::weak_ordering order_of_cast(const Value& datetime, const Value& cast, bool datetime_on_left) {
  return datetime_on_left ? compare_values(datetime, cast) : compare_values(cast, datetime);
}

// The other operand cast to the date/time kind; nothing when the cast is refused.
Ordering order_after_cast(const Value& datetime, const Value& other, bool datetime_on_left) {
  auto cast = cast_value_checked(other, DataType::of(datetime.tag()));
  if (!cast) return std::unexpected(std::move(cast.error()));
  if (!cast->has_value()) return std::optional<std::weak_ordering>();
  return order_of_cast(datetime, **cast, datetime_on_left);
}

Ordering datetime_order(const Value& left, const Value& right) {
  ValueTag l = left.tag();
  ValueTag r = right.tag();
  if (l == ValueTag::Interval && r == ValueTag::Interval) {
    return interval_length(left.as_interval()) <=> interval_length(right.as_interval());
  }
  const DataType timestamp = DataType::of(ValueTag::Timestamp);
  if ((l == ValueTag::Date && r == ValueTag::Timestamp) ||
      (l == ValueTag::Timestamp && r == ValueTag::Date)) {
    auto a = cast_value(left, timestamp);
    auto b = cast_value(right, timestamp);
    if (a && b) return compare_values(*a, *b);
    return std::optional<std::weak_ordering>();
  }
  // Exactly one side is a date/time value in these two calls. It is passed first in both, so the
  // flag has to carry the side it stood on; with the wrong flag, < and > would trade answers.
  if (is_datetime(l) && !is_datetime(r)) return order_after_cast(left, right, true);
  if (is_datetime(r) && !is_datetime(l)) return order_after_cast(right, left, false);
  // Two values of one kind other than Interval, and mixed pairs such as Time with Date, end here
  // and are left to the caller's general rules.
  return std::optional<std::weak_ordering>();
}

}  // namespace

SqlResult<bool> compare_values_with_op(const Value& left, BinaryOperator op, const Value& right) {
  // Tested before any cast is tried, so a NULL operand cannot raise a conversion error. NULL <>
  // NULL is false as well.
  if (!is_comparison_operator(op) || left.is_null() || right.is_null()) return false;
  if (left.tag() == ValueTag::Array && right.tag() == ValueTag::Array) {
    return holds(compare_values(left, right), op);
  }
  if (is_datetime(left.tag()) || is_datetime(right.tag())) {
    auto order = datetime_order(left, right);
    if (!order) return std::unexpected(std::move(order.error()));
    if (*order) return holds(**order, op);
  }
  if (op == BinaryOperator::Eq) return value_eq(left, right);
  if (op == BinaryOperator::NotEq) return !value_eq(left, right);
  return holds(compare_values_by_class(left, right), op);
}

// The false flag puts the cast value on the left, matching `other op datetime`.
bool compare_cast_with_op(const Value& cast, BinaryOperator op, const Value& datetime) {
  return is_comparison_operator(op) && holds(order_of_cast(datetime, cast, false), op);
}

}  // namespace keldorn::sql
