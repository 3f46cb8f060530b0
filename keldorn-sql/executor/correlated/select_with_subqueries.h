// A SELECT over base tables (or the rows of one WITH entry) whose expressions hold
// subqueries. When none of them reads the statement's rows (and none sits under CASE
// or COALESCE) they run once, ahead of the rows, and the rewritten statement takes the
// ordinary routes. Otherwise the rows are read first (a planned scan over the WHERE's
// subquery-free conjuncts when no top-level conjunct is correlated, else the whole
// table, the correlated conjuncts that can be decorrelated answered before any other;
// joins through the FROM-item path) and the other subqueries are answered per row.
#pragma once

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

SqlResult<QueryResult> select_with_subqueries(const TableReader& from, const Catalog& catalog,
                                              const SelectStmt& select, const CteScope& ctes,
                                              const TableSchema& table, StrategyChoice choice);

// A SELECT over the rows of one WITH entry already materialised whose expressions hold
// correlated subqueries: the ones that can be are decorrelated over a copy of the
// entry's rows as over a table's; any other statement goes through the FROM-item path.
SqlResult<QueryResult> select_entry_with_subqueries(const TableReader& from, const Catalog& catalog,
                                                    const SelectStmt& select, const CteScope& ctes,
                                                    const MaterializedCte& entry);

// A SELECT without FROM whose items hold subqueries: one empty row.
SqlResult<QueryResult> select_without_from(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes);

}  // namespace keldorn::sql
