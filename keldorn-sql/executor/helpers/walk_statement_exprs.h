// Visiting every expression a statement holds, and the parameter count that walk
// yields: the highest $n placeholder number, 0 when there is none. EXPLAIN is looked
// through to the statement it explains; DDL, transaction control and the other kinds
// hold no expressions this walk visits.
#pragma once

#include <cstdint>
#include <functional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/statement.h"

namespace keldorn::sql {

// `visit` returns false to stop the walk.
void walk_statement_exprs(const Statement& statement,
                          const std::function<bool(const Expr&)>& visit);

// Raises `running_max` to the number of every Parameter node of the tree.
void max_parameter_number(const Expr& expr, std::uint64_t& running_max);

std::uint64_t statement_parameter_count(const Statement& statement);

}  // namespace keldorn::sql
