// Whether an expression's value depends only on its inputs and the statement's
// parameters: no subquery, no window function, no volatile or session-dependent call
// (the clock, the random source, the session time zone through a JSON path). A
// compiled statement whose expressions are all pure may run without the statement's
// clock and zone context. Several operators call this entry point, implemented in
// helpers/pure_expr.cc.
#pragma once

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// ANDs `pure` with the purity of every node of `expr`, subqueries included.
void is_pure_expr(const Expr& expr, bool& pure);

}  // namespace keldorn::sql
