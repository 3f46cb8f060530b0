// The value a planner may use for an expression before any row is read: a literal, a
// $n parameter of the calling thread's running statement, or a row-constant call or
// CAST evaluated once. Anything else, and any evaluation error, gives nothing: a
// planner only loses a bound, never fails.
#pragma once

#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

std::optional<Value> eval_planner_constant(const Expr& expr);

}  // namespace keldorn::sql
