// Rewrites an expression once, replacing each subquery its runner answers by the
// answer: a scalar subquery by a literal, EXISTS by a truth value, IN (subquery) by a
// prepared value set (NULLs only noted), and the subquery of an ANY/ALL comparison by a
// constant array. A declined subquery stays where it is; its other operands are still
// rewritten. The input is left untouched; the first error ends the rewrite.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Expr> apply_subqueries(const Expr& expr, SubqueryRunner& runner);

// The pieces the per-row slots share with the rewrite.
SqlResult<Expr> scalar_literal(const SubqueryRows& rows);
SqlResult<Expr> in_set_from_rows(Expr left, const SubqueryRows& rows, bool negated);
SqlResult<Expr> array_from_rows(const SubqueryRows& rows);
std::vector<Value> first_column_values(std::vector<Row> rows);

}  // namespace keldorn::sql
