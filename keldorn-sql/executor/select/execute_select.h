// The SELECT dispatcher: one SELECT block on a read snapshot (or inside a write
// transaction), routed in a fixed order: the FROM-less evaluation, then FROM items read
// as produced rows (table functions, derived tables), CTE and view references, joins
// and subqueries, then a single base table: its access plan, its rows, and the
// materialised-row stage.
#pragma once

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// How a base table is read: by the chosen strategy, or (for comparisons in tests) always
// by the general path.
enum class StrategyChoice : std::uint8_t { Chosen, GeneralOnly };

SqlResult<QueryResult> execute_select(const TableReader& from, const Catalog& catalog,
                                      const SelectStmt& stmt, const CteScope& ctes,
                                      StrategyChoice choice = StrategyChoice::Chosen);

}  // namespace keldorn::sql
