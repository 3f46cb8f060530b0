// A short text naming an expression: the name of an unaliased result column, and the
// written form select items and ORDER BY or GROUP BY terms are compared by. Values,
// columns, operators and calls render; every other kind renders as "?". No
// parentheses are written, so nesting does not show.
#pragma once

#include <string>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

std::string expr_to_string(const Expr& expr);

}  // namespace keldorn::sql
