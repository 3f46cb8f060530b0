// The expression evaluator's entry points: an `Expr` and one input row (inside the
// evaluation site's statement context) to a `Value` or an `SqlError`. An error in an
// operand ends the whole evaluation at once and passes through unchanged.
//
// With a session zone, the first evaluation under a context installs the zone's
// statement context (date/time zone, JSON-path zone and date) and restores it on
// return; nested evaluations under the same context only compare one pointer.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_expr(const Expr& expr, const EvalCall& call);

inline SqlResult<Value> eval_expr(const Expr& expr, const EvalContext& context) {
  return eval_expr(expr, EvalCall{context, nullptr});
}

// An expression that needs no input row (LIMIT, OFFSET, frame offsets, defaults): no
// zone, the empty layout and row, the thread's statement parameters.
SqlResult<Value> eval_const_expr(const Expr& expr, const buffer::CancelFlag* cancel);

// The evaluation under `zone`'s statement context, restored afterwards. The clock is
// the statement clock, else the system clock now; it must be a finite timestamp of
// years -9999..9999.
SqlResult<Value> eval_in_statement_context(const TimeZoneHandle& zone, const Expr& expr,
                                           const EvalCall& call);

}  // namespace keldorn::sql
