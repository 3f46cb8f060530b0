// An expression evaluated once per group: a copy in which every aggregate call is
// replaced by a literal of its value over the group and every COUNT(*) by the group's
// row count. What remains is an ordinary expression for one representative row.
// Aggregate arguments, FILTERs and subquery bodies are copied, never rewritten.
#pragma once

#include "keldorn-sql/executor/aggregate/group_eval_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Expr> eval_group_expr(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope);

}  // namespace keldorn::sql
