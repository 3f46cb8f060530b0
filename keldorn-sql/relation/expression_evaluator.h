// What the value layer needs of expression evaluation: DEFAULT expressions without a
// row, generation expressions and predicates over a row of a relation. The evaluator
// implements it; the value layer only calls it, so evaluation can depend on values and
// never the reverse. unavailable_evaluator() answers every call with Unsupported until
// an evaluator is handed in.
#pragma once

#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class ExpressionEvaluator {
 public:
  virtual ~ExpressionEvaluator() = default;

  virtual SqlResult<Value> eval_const_expr(const Expr& expr) const = 0;

  // The expression over `row`, a row of `schema` in logical column order; a set
  // cancellation flag ends the evaluation with the storage error Interrupted.
  virtual SqlResult<Value> eval_row_expr(const Expr& expr, std::span<const Value> row,
                                         const TableSchema& schema,
                                         const buffer::CancelFlag* cancel) const = 0;

  // One operator over two evaluated values (arithmetic, comparisons, date/time).
  virtual SqlResult<Value> eval_binary_op(const Value& left, BinaryOperator op, const Value& right,
                                          const buffer::CancelFlag* cancel) const = 0;
};

const ExpressionEvaluator& unavailable_evaluator();

// What a row decode borrows from the running statement.
struct RowContext {
  const ExpressionEvaluator* evaluator = &unavailable_evaluator();
  const buffer::CancelFlag* cancel = nullptr;
};

}  // namespace keldorn::sql
