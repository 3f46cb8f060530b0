// Running a statement's subqueries once, ahead of its rows: a copy of the SELECT block
// with every subquery of its WHERE, HAVING, select list, ORDER BY, JOIN ON conditions
// and GROUP BY replaced by its result (LIMIT and OFFSET are copied as they are). An
// unaliased select item keeps the name it had as written. And the test that decides
// whether that is allowed: a subquery under CASE or COALESCE, or one reading the
// statement's own rows, must wait for the rows. LIMIT and OFFSET, of a SELECT block or
// of a set operation, are computed once without a row: their subqueries run before the
// block does, OFFSET's first, so that what cuts the rows finds constants.
#pragma once

#include <optional>

#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<SelectStmt> materialize_subqueries(const SelectStmt& select, SubqueryRunner& runner);

bool row_bounds_hold_subquery(const std::optional<Expr>& limit, const std::optional<Expr>& offset);

// Each subquery of LIMIT and OFFSET replaced by its result.
SqlResult<void> materialize_row_bounds(std::optional<Expr>& limit, std::optional<Expr>& offset,
                                       SubqueryRunner& runner);

// `env.scope` holds the statement's FROM sources.
SqlResult<bool> needs_row_subqueries(const BindEnvironment& env, const SelectStmt& select);

}  // namespace keldorn::sql
