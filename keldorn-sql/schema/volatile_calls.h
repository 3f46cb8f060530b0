// The volatile-function test over a stored expression, through the expression
// evaluator's walk. The name of the first volatile call, or none.
#pragma once

#include <optional>
#include <string>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<std::optional<std::string>> stored_expression_volatile_call(const Expr& expr);

}  // namespace keldorn::sql
