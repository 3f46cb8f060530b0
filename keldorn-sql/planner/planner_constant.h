// The value a planner may use for an expression before any row is read: a literal, a
// $n parameter of the calling thread's running statement, an outer row's value bound
// into a correlated subquery (not a text under a collation other than BINARY), or a
// row-constant call, CAST or arithmetic evaluated once. Anything else, and any
// evaluation error, gives nothing: a planner only loses a bound, never fails.
#pragma once

#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::optional<Value> eval_planner_constant(const Expr& expr);

}  // namespace keldorn::sql
