// REINDEX of one index, of a table's indexes, or of every table's. All or nothing: the
// work runs under a savepoint of the write transaction and a copy of the catalog, and
// any failure, a cancellation noticed after the work included, puts both back. A table
// rebuild first brings its INTERVAL columns and their column keys to the interval
// collation, then refills every index and saves the schema; after the tables, the
// catalog's missing constraint indexes are built. An index target rewrites no schema.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_reindex(txn::WriteTxn& txn, Catalog& catalog,
                                           const ReindexTarget& target);

}  // namespace keldorn::sql
