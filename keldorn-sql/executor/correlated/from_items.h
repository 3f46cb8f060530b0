// A SELECT whose FROM holds derived tables, or whose subqueries need the joined rows:
// each FROM item is produced as rows (a stored table read whole, a derived table's
// query run where the statement reads), the items are joined left-deep in FROM order,
// and the joined rows go to the SELECT over produced rows. A JOIN condition's
// subqueries run once; one reading a joined row is refused; one under CASE or COALESCE
// is answered only for the joined rows that reach it. A single FROM item whose
// statement holds subqueries is answered as a table holding its rows would be
// (select_source_rows_with_subqueries).
#pragma once

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

SqlResult<QueryResult> evaluate_from_items(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes);

}  // namespace keldorn::sql
