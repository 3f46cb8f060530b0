// Conversion of function calls (DISTINCT, FILTER, OVER and their refusals, COUNT(*),
// IIF, NULLIF and COALESCE) and of window specifications.
#pragma once

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Expr> convert_function_call(const parser::Function& call);
SqlResult<WindowSpec> convert_window_spec(const parser::WindowSpec& spec);
SqlResult<WindowFrameBound> convert_frame_bound(const parser::WindowFrameBound& bound);

}  // namespace keldorn::sql
