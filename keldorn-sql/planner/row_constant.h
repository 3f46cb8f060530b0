// Whether an expression's value is fixed for the whole statement: it reads no column of
// the current row, no subquery, and calls nothing whose result may change between
// calls or with the session's time zone. Such an expression may be computed once, by
// the planner, before any row is read. Pure; never fails.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

bool is_row_constant(const Expr& expr);

// A call (name upper case) that may give different results for the same arguments
// within one statement.
bool is_nondeterministic_call(std::string_view name, const std::vector<Expr>& args);

}  // namespace keldorn::sql
