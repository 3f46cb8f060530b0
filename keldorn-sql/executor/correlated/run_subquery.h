// The runner of the SELECT paths: one subquery runs as a complete SELECT where the
// statement reads (its snapshot, or its write transaction, seeing its own rows), and
// comes back with its column names, rows and output collations.
#pragma once

#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

SqlResult<SubqueryRows> run_select(const TableReader& from, const Catalog& catalog,
                                   const CteScope& ctes, const SelectStmt& select);

// A finished SELECT's rows as a subquery's result: the columns and rows moved in, and
// one collation byte per output column inferred from the statement again (all BINARY
// when that inference fails or counts another number of columns). Never fails.
SubqueryRows build_query_result(const Catalog& catalog, const CteScope& ctes,
                                const SelectStmt& select, QueryResult result);

// Borrows all three; they must outlive the runner.
InnerSubqueryRunner subquery_runner_for(const TableReader& from, const Catalog& catalog,
                                        const CteScope& ctes);

}  // namespace keldorn::sql
