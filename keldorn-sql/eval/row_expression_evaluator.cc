/*
 * Adapts the evaluator's free functions to the ExpressionEvaluator interface. Constant expressions
 * and single operators are forwarded as they are, while a row expression first gets a column map
 * and a context built for that one call. The shared instance has no fields, so calls pass no state
 * to one another through it.
 */
#include "keldorn-sql/eval/row_expression_evaluator.h"

#include "keldorn-sql/eval/binary_operators.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_expr.h"

namespace keldorn::sql {

namespace {

class RowExpressionEvaluator final : public ExpressionEvaluator {
 public:
  SqlResult<Value> eval_const_expr(const Expr& expr) const override {
    return sql::eval_const_expr(expr, nullptr);
  }

  SqlResult<Value> eval_row_expr(const Expr& expr, std::span<const Value> row,
                                 const TableSchema& schema,
                                 const buffer::CancelFlag* cancel) const override {
    // Rebuilt from the schema on each call. The context only points at this local, so it has to
    // live until eval_expr returns.
    const ColumnMap columns = build_column_map(schema.columns);
    EvalContext context;
    context.columns = &columns;
    context.row = row;
    context.cancel = cancel;
    return eval_expr(expr, context);
  }

  SqlResult<Value> eval_binary_op(const Value& left, BinaryOperator op, const Value& right,
                                  const buffer::CancelFlag* cancel) const override {
    return sql::eval_binary_op(left, op, right, cancel);
  }
};

}  // namespace

const ExpressionEvaluator& row_expression_evaluator() {
  static const RowExpressionEvaluator evaluator;
  return evaluator;
}

}  // namespace keldorn::sql
