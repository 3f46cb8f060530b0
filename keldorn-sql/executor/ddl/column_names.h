// The column names an expression refers to, as the generated-column rule of CREATE
// TABLE and the dependency check of DROP COLUMN read them: plain and qualified column
// references (the column part), through operators, casts, function arguments and
// FILTER, CASE and COALESCE. Subqueries and the other kinds add nothing.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// Appends each name, ASCII lower-cased, in tree order.
void collect_column_names(const Expr& expr, std::vector<std::string>& out);

}  // namespace keldorn::sql
