// The correlated conjuncts of a one-table SELECT's WHERE answered without running their
// subqueries per outer row. Each top-level [NOT] EXISTS and [NOT] IN over a simple
// subquery of one table, tied to the outer row by `inner column = outer column`
// equalities, becomes a lookup built once and probed by every outer row, and each
// comparison with such a scalar subquery (`expr op (subquery)`) becomes one value per
// outer row. The conjuncts are taken one at a time, in order: each filters the rows
// before the next is looked at, so the first failure in that order is the one reported.
// Every other conjunct comes back, in its place, as the residual the caller evaluates
// per row.
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelated_lookups.h"
#include "keldorn-sql/executor/correlated/where_probes.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// Keeps, in order, the rows that pass every decorrelated conjunct; on failure the rows
// are partly filtered and must not be used.
SqlResult<std::optional<Expr>> decorrelate_conjuncts(const LookupContext& ctx, const CteScope& ctes,
                                                     const Expr& where, const OuterSource& outer,
                                                     std::vector<Row>& rows);

// The same once the conjuncts are classified (classify_where_probes), their probes
// built ahead.
SqlResult<std::optional<Expr>> decorrelate_classified_conjuncts(const LookupContext& ctx,
                                                                const CteScope& ctes,
                                                                WhereProbes probes,
                                                                const OuterSource& outer,
                                                                std::vector<Row>& rows);

// The correlated conjuncts answered over rows already produced as over a table holding
// them: when some [NOT] EXISTS or [NOT] IN conjunct becomes a probe, the probes filter
// the rows (as a walk of the stored rows does) and every other conjunct, comparisons
// with a scalar subquery too, comes back for the caller; otherwise the conjuncts are
// decorrelated in order, as decorrelate_conjuncts does.
SqlResult<std::optional<Expr>> decorrelate_where_over_rows(const LookupContext& ctx,
                                                           const CteScope& ctes, const Expr& where,
                                                           const OuterSource& outer,
                                                           std::vector<Row>& rows);

// Whether some top-level conjunct is [NOT] EXISTS, [NOT] IN or a comparison with a
// scalar subquery that reads the outer table.
bool has_correlated_conjunct(const Expr& where, const OuterSource& outer, const Catalog& catalog);

}  // namespace keldorn::sql
