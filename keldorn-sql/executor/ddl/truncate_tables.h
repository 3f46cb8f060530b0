// TRUNCATE: empties tables and their index trees in one statement and counts the rows
// removed. Every name is checked (it exists; each table referencing it by foreign key
// is emptied too) before anything is emptied, so a refusal leaves every table as it
// was. Schemas, indexes and triggers stay; no trigger fires and no referencing row is
// looked at, only the foreign-key declarations.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_truncate(txn::WriteTxn& txn, Catalog& catalog,
                                            const TruncateStmt& truncate);

}  // namespace keldorn::sql
