// Whether the last join of a SELECT runs as an inner keyed join though written without
// an ON condition (a comma item, CROSS JOIN): the WHERE clause's equalities key it,
// found as the executor finds them, in the layout of every FROM item, each item's
// columns named as its run names them. Decided from the text and the catalog alone. An
// item whose columns the text does not tell (a view, a system table, a query over one)
// stands in the layout without columns; an equality then counts only when each side names its
// item, and neither is that one, so the item's real columns cannot change it. A LATERAL
// last item is never keyed.
#pragma once

#include <span>
#include <string>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

// `ctes` are the WITH entries in scope, lower case; they hide tables of their names.
// `columns` binds, without rows, the entries whose columns are known, under the names
// their runs give them.
bool last_join_takes_where_keys(const Catalog& catalog, const SelectStmt& select,
                                std::span<const std::string> ctes, const CteScope& columns);

}  // namespace keldorn::sql
