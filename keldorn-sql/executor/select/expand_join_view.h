// The merge of a view whose body joins base tables and projects their columns: one
// SELECT block whose FROM and JOIN entries all name base tables, with any ON and WHERE
// conditions, a select list of column references (aliased or not) and no grouping,
// DISTINCT, ordering, limits or subqueries. A SELECT that reads such a view alone in
// its FROM becomes one statement over the view's tables, planned like the join written
// out: each reference to a view column becomes the view's column reference, the outer
// output names stay as they were, and the view's WHERE AND the outer WHERE filter the
// join. A statement that names anything else (another qualifier, a column the view
// does not expose, a subquery) is left to the materialised view.
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// The merged statement, or none when the view's block or the outer statement does not
// qualify.
std::optional<SelectStmt> expand_join_view(const SelectStmt& outer, const SelectStmt& body,
                                           const Catalog& catalog, const ViewDef& view,
                                           const CteScope& ctes);

}  // namespace keldorn::sql
