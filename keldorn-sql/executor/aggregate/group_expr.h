// An expression evaluated once per group: a copy in which every aggregate call is
// replaced by a literal of its value over the group and every COUNT(*) by the group's
// row count. What remains is an ordinary expression for one representative row.
// Aggregate arguments, FILTERs and subquery bodies are copied, never rewritten.
#pragma once

#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

SqlResult<Expr> eval_group_expr(const Expr& expr, GroupRowRefs rows, const GroupEvalScope& scope);

// The same rewrite with each aggregate call and COUNT(*) replaced by the literal
// `value_of` answers for it, asked in the order eval_group_expr evaluates them; its
// first failure ends the rewrite.
using AggregateCallValue = txn::FunctionRef<SqlResult<Value>(const Expr& call)>;
SqlResult<Expr> replace_aggregate_calls(const Expr& expr, AggregateCallValue value_of);

}  // namespace keldorn::sql
