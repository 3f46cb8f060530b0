/*
 * Copies the steps of an INSERT's DEFAULTs and, where an expression holds a subquery, swaps the
 * step's pointer for one to a bound copy kept in the same result. A separate test tells whether
 * any step needs this.
 */
#include "keldorn-sql/executor/write/bound_defaults.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/stored_expr_subqueries.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

bool defaults_hold_subquery(std::span<const DefaultColumnStep> defaults) {
  return std::ranges::any_of(
      defaults, [](const DefaultColumnStep& step) { return contains_subquery(*step.expr); });
}

SqlResult<BoundDefaults> bind_default_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                                 std::span<const DefaultColumnStep> defaults) {
  BoundDefaults bound;
  // Reserved whole: no later copy reallocates under the steps that point into it.
  bound.exprs.reserve(defaults.size());
  bound.steps.assign(defaults.begin(), defaults.end());
  for (DefaultColumnStep& step : bound.steps) {
    // A step without a subquery keeps pointing at the caller's expression, which must therefore
    // outlive the result.
    if (!contains_subquery(*step.expr)) continue;
    auto expr = bind_stored_expr_subqueries(txn, catalog, *step.expr);
    if (!expr) return std::unexpected(std::move(expr.error()));
    step.expr = &bound.exprs.emplace_back(std::move(*expr));
  }
  return bound;
}

}  // namespace keldorn::sql
