// How many subqueries an expression holds, for EXPLAIN's "SUBQUERY" lines (whether it
// holds a window function is the window stage's own question, window_calls.h). The
// walk enters only the node kinds its rule lists — subqueries are counted, never
// entered; quantified comparisons, COLLATE and array literals count none — and keeps
// its own stack, so an expression of any depth is safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

std::uint64_t count_subqueries(const Expr& expr);

// One "SUBQUERY" per subquery of the WHERE clause, the HAVING clause and each
// expression item of the select list, in that order.
void explain_subquery_lines(const SelectStmt& select, std::vector<std::string>& lines);

}  // namespace keldorn::sql
