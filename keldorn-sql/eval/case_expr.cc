/*
 * Evaluates a parsed CASE node by recursing into eval_expr for its parts. The searched form asks
 * for the truth of each condition, while the simple form compares its operand with each WHEN
 * value. Both fall through to otherwise, which gives NULL when there is no ELSE. An error from a
 * part that is evaluated ends the whole CASE.
 */
#include "keldorn-sql/eval/case_expr.h"

#include "keldorn-sql/eval/collated_comparison.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {

namespace {

SqlResult<Value> otherwise(const Expr::Case& node, const EvalCall& call) {
  if (!node.else_result) return Value::null();
  return eval_expr(*node.else_result, call);
}

}  // namespace

SqlResult<Value> eval_case(const Expr::Case& node, const EvalCall& call) {
  if (!node.operand) {
    for (const auto& [condition, result] : node.conditions) {
      auto value = eval_expr(condition, call);
      if (!value) return value;
      if (condition_truth(*value)) return eval_expr(result, call);
    }
    return otherwise(node, call);
  }
  // Evaluated once, ahead of the loop, and reused for every WHEN.
  auto operand = eval_expr(*node.operand, call);
  if (!operand) return operand;
  // A NULL operand matches nothing, but every WHEN is still evaluated (and may fail).
  for (const auto& [when, result] : node.conditions) {
    auto value = eval_expr(when, call);
    if (!value) return value;
    if (operand->is_null() || value->is_null()) continue;
    // Worked out again for each WHEN, because a WHEN expression can bring a collation of its own.
    const std::uint8_t collation =
        operand->tag() == ValueTag::Text && value->tag() == ValueTag::Text
            ? comparison_collation(*node.operand, when, *call.context.columns)
            : kNoCollation;
    auto equal = eval_collated_equality(*operand, *value, collation);
    if (!equal) return std::unexpected(std::move(equal.error()));
    if (*equal) return eval_expr(result, call);
  }
  return otherwise(node, call);
}

}  // namespace keldorn::sql
