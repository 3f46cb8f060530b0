// Two read-only questions about an expression with subqueries, asked before a
// statement decides whether to run its subqueries once or per row: does it call a
// volatile function anywhere, subquery bodies included; and does a CASE or COALESCE
// hold a subquery, whose branch may never be taken (so it must not run ahead of time).
#pragma once

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

bool contains_volatile_call(const Expr& expr);
bool contains_volatile_call(const SelectStmt& select);

bool has_lazy_subquery(const Expr& expr);

}  // namespace keldorn::sql
