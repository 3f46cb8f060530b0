// The merge of a view into the SELECT that reads it. A view that is a plain filter over
// one base table (SELECT * FROM table [WHERE ...], no aliases, joins, grouping,
// ordering, limits, WITH or subqueries) read by a SELECT without joins becomes one
// statement over the base table: the view's WHERE AND the outer WHERE, the outer
// select list and clauses, the outer alias (else the view's name) on the table. A view
// that projects columns of joined base tables merges as `expand_join_view` describes.
// The merged statement reaches the tables' access paths and strategies; every other
// view is materialised.
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The merged statement, none when the view is not mergeable, or the stored text's
// parse error.
SqlResult<std::optional<SelectStmt>> expand_view_select(const SelectStmt& outer,
                                                        const Catalog& catalog, const ViewDef& view,
                                                        const CteScope& ctes);

}  // namespace keldorn::sql
