// Statement preparation for per-row subqueries: every subquery node of an expression
// is moved into a new slot and replaced by an InputRef past the row's own columns, in
// post-order. An IN or ANY/ALL whose left side holds an aggregate keeps its comparison
// in the expression (for the grouping stage) and only its SELECT becomes an array slot:
// x IN (q) turns into x = ANY (array of q), x NOT IN (q) into x <> ALL (array of q).
#pragma once

#include "keldorn-sql/executor/correlated/subquery_slots.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<void> prepare_subquery_exprs(SubquerySlots& slots, Expr& expr);

SqlResult<Expr> make_array_capture_slot(SubquerySlots& slots, const SelectStmt& select);

}  // namespace keldorn::sql
