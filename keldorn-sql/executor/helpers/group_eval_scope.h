// What every per-row evaluation of a grouped stage shares: the input layout, the
// statement's cancellation flag and the correlated-subquery hook; a HAVING or FILTER
// value's truth is condition_truth's. A group is a list of borrowed input rows in input
// order; the rows must outlive every evaluation.
#pragma once

#include <cstddef>
#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/condition_truth.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The rows of one group, borrowed.
using GroupRowRefs = std::span<const Row* const>;

struct GroupEvalScope {
  const ColumnMap* columns = &empty_column_map();
  const buffer::CancelFlag* cancel = nullptr;
  // Correlated subqueries reach their outer row through this source.
  const SlotSource* applier = nullptr;
  // Values per input row; an empty group is represented by this many NULLs.
  std::size_t row_width = 0;
};

// One expression against one input row of the scope.
inline SqlResult<Value> eval_in_scope(const Expr& expr, std::span<const Value> row,
                                      const GroupEvalScope& scope) {
  EvalContext context;
  context.columns = scope.columns;
  context.row = row;
  context.cancel = scope.cancel;
  return eval_expr(expr, EvalCall{context, scope.applier});
}

}  // namespace keldorn::sql
