// The volatile-function test over a stored expression, through the expression
// evaluator's walk: the upper-case name of the first volatile call, or none. A result
// so that a stored expression the test cannot judge fails instead of passing.
#pragma once

#include <optional>
#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<std::optional<std::string>> stored_expression_volatile_call(const Expr& expr);

}  // namespace keldorn::sql
