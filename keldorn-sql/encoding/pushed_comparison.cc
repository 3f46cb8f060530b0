/*
 * Decides whether one column value satisfies a pushed predicate, either by direct comparison or by
 * evaluating the arithmetic step and then comparing its result.
 */
#include "keldorn-sql/encoding/pushed_comparison.h"

#include "keldorn-sql/conversions/value_comparison.h"

namespace keldorn::sql {

SqlResult<bool> eval_pushed_comparison(const PushedComparison& predicate, const Value& column_value,
                                       const RowContext& context) {
  if (!predicate.step)
    return compare_values_with_op(column_value, predicate.op, predicate.constant);
  const ArithmeticStep& step = *predicate.step;
  // Only predicates with a step use the context, and for them its evaluator must be set.
  const ExpressionEvaluator& evaluator = *context.evaluator;
  auto t = evaluator.eval_binary_op(column_value, step.op, step.operand, context.cancel);
  if (!t) return std::unexpected(std::move(t.error()));
  auto result =
      step.constant_on_left
          ? evaluator.eval_binary_op(predicate.constant, predicate.op, *t, context.cancel)
          : evaluator.eval_binary_op(*t, predicate.op, predicate.constant, context.cancel);
  if (!result) return std::unexpected(std::move(result.error()));
  switch (result->tag()) {
    case ValueTag::Null:
      return false;
    case ValueTag::Boolean:
      return result->as_boolean();
    case ValueTag::Integer:
      return result->as_integer() != 0;
    default:
      // A result of any other kind counts as a match.
      return true;
  }
}

}  // namespace keldorn::sql
