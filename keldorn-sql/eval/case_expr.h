// The CASE expression, searched and simple. Lazy: conditions are evaluated in order up
// to the first that holds, and only the chosen result is evaluated.
#pragma once

#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_case(const Expr::Case& node, const EvalCall& call);

}  // namespace keldorn::sql
