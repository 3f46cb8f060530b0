/*
 * Supplies a stand-by evaluator that answers each call with an error, so that a RowContext has
 * something to point to before a real evaluator is set.
 */
#include "keldorn-sql/relation/expression_evaluator.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

class UnavailableEvaluator final : public ExpressionEvaluator {
 public:
  SqlResult<Value> eval_const_expr(const Expr&) const override {
    return std::unexpected(
        not_available_yet("evaluating a DEFAULT expression", kEvaluatorSubsystem));
  }
  SqlResult<Value> eval_row_expr(const Expr&, std::span<const Value>, const TableSchema&,
                                 const buffer::CancelFlag*) const override {
    return std::unexpected(
        not_available_yet("evaluating an expression over a row", kEvaluatorSubsystem));
  }
  SqlResult<Value> eval_binary_op(const Value&, BinaryOperator, const Value&,
                                  const buffer::CancelFlag*) const override {
    return std::unexpected(not_available_yet("evaluating a binary operator", kEvaluatorSubsystem));
  }
};

}  // namespace

const ExpressionEvaluator& unavailable_evaluator() {
  // One shared instance, built on first use and kept until the program ends, so the pointer that
  // RowContext takes by default stays valid. Sharing works because the object has no state.
  static const UnavailableEvaluator evaluator;
  return evaluator;
}

}  // namespace keldorn::sql
