/*
 * Chooses one of several values by repeated pairwise "less than" tests. The two SQL entry points
 * check the argument count and hand over to a picking loop, and both loops order pairs through
 * less_than_collated. They keep a pointer to the best argument so far, so a value is copied only
 * on return. A failed comparison ends the choice with its error.
 */
#include "keldorn-sql/eval/functions/value_choice.h"

#include "keldorn-sql/eval/binary_operators.h"
#include "keldorn-sql/eval/functions/arity.h"

namespace keldorn::sql {

SqlResult<bool> less_than_collated(const Value& a, const Value& b,
                                   std::optional<Collation> collation,
                                   const buffer::CancelFlag* cancel) {
  // A collation applies only if both sides are text; a mixed pair such as 1 and 'a' goes to the
  // operator.
  if (collation && a.tag() == ValueTag::Text && b.tag() == ValueTag::Text) {
    return compare_text_collated(*collation, a.as_text(), b.as_text()) < 0;
  }
  auto less = eval_binary_op(a, BinaryOperator::Lt, b, cancel);
  if (!less) return std::unexpected(less.error());
  // Only a BOOLEAN true counts; NULL and anything else do not order the pair.
  return less->tag() == ValueTag::Boolean && less->as_boolean();
}

SqlResult<Value> pick_min_max(const Value& first, std::span<const Value> rest, bool is_min,
                              std::optional<Collation> collation,
                              const buffer::CancelFlag* cancel) {
  const Value* best = &first;
  for (const Value& x : rest) {
    auto less = less_than_collated(*best, x, collation, cancel);
    if (!less) return std::unexpected(less.error());
    // MIN replaces best when the test is false, MAX when it is true. For 1 then 1.0 the test is
    // false, so MIN moves to 1.0 and MAX stays at 1. A pair without an order acts like a tie.
    if (is_min != *less) best = &x;
  }
  return *best;
}

SqlResult<Value> eval_least_greatest(std::span<const Value> values, bool is_greatest,
                                     std::optional<Collation> collation,
                                     const buffer::CancelFlag* cancel) {
  const Value* best = nullptr;
  for (const Value& x : values) {
    if (x.is_null()) continue;
    if (best == nullptr) {
      best = &x;
      continue;
    }
    // Swapping the operands, rather than negating the result, keeps the test strict in both
    // directions, so ties never replace best.
    auto less = is_greatest ? less_than_collated(*best, x, collation, cancel)
                            : less_than_collated(x, *best, collation, cancel);
    if (!less) return std::unexpected(less.error());
    if (*less) best = &x;
  }
  return best == nullptr ? Value::null() : *best;
}

SqlResult<Value> eval_scalar_min_max(const FunctionArgs& args, bool is_min,
                                     std::optional<Collation> collation) {
  // This must come first: args[0] and subspan(1) below rely on there being arguments.
  if (auto ok = expect_min_arg_count(args.name, args.size(), 2); !ok) {
    return std::unexpected(ok.error());
  }
  if (args.any_null()) return Value::null();
  return pick_min_max(args[0], args.values.subspan(1), is_min, collation, args.cancel);
}

SqlResult<Value> eval_least_greatest_call(const FunctionArgs& args, bool is_greatest,
                                          std::optional<Collation> collation) {
  if (auto ok = expect_min_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  return eval_least_greatest(args.values, is_greatest, collation, args.cancel);
}

}  // namespace keldorn::sql
