// The runner of the SELECT paths: one subquery runs as a complete SELECT where the
// statement reads (its snapshot, or its write transaction, seeing its own rows), and
// comes back with its column names, rows and output collations.
#pragma once

#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/schema/catalog.h"

namespace keldorn::sql {

SqlResult<SubqueryRows> run_subquery(const TableReader& from, const Catalog& catalog,
                                     const CteScope& ctes, const SelectStmt& select);

// Borrows all three; they must outlive the runner.
InnerSubqueryRunner subquery_runner_for(const TableReader& from, const Catalog& catalog,
                                        const CteScope& ctes);

}  // namespace keldorn::sql
