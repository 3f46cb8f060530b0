// The correlation binder: walks the subqueries of an expression (or a whole query)
// with one local scope per SELECT block it enters, resolves each column reference
// first locally and then against the outer row's sources, and reports the outer
// positions read, ascending and without repeats. Given an outer row it also replaces
// each outer reference in place by a BoundColumn holding that row's value under the
// outer column's collation. The expression's own references, outside its subqueries,
// are never resolved. Local names always win over outer ones.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// What one binding run reads; everything is borrowed.
struct BindEnvironment {
  const Catalog* catalog = nullptr;
  const CteScope* ctes = nullptr;  // the statement's WITH results, if any
  const CorrelationScope* scope = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
};

SqlResult<std::vector<std::size_t>> outer_refs_of_expr(
    const BindEnvironment& env, Expr& expr,
    std::optional<std::span<const Value>> outer_row = std::nullopt);

SqlResult<std::vector<std::size_t>> outer_refs_of_query(
    const BindEnvironment& env, SelectQuery& query,
    std::optional<std::span<const Value>> outer_row = std::nullopt);

// Whether some subquery of the expression reads a column of the scope (the expression
// itself is not changed).
SqlResult<bool> subqueries_read_scope(const BindEnvironment& env, const Expr& expr);

// Answers through `inner` the subqueries that read no column of the scope and declines
// the others, which stay for evaluation per row. `env` must outlive the runner.
SubqueryRunner unless_reading_scope(const BindEnvironment& env, InnerSubqueryRunner inner);

}  // namespace keldorn::sql
