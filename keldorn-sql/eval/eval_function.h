// Scalar function dispatch: the Function arm of the evaluator hands every call of a
// built-in scalar function here with its upper-cased name, its argument expressions
// and the evaluation call. All arguments are evaluated, left to right, before the name
// is examined; the first error ends the call. The call node's memo, when given, is
// handed to the function.
#pragma once

#include <span>
#include <string_view>

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_function(std::string_view name, std::span<const Expr> args,
                               const EvalCall& call, const CallSiteMemo* memo = nullptr);

}  // namespace keldorn::sql
