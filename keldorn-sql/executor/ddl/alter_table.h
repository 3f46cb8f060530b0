// ALTER TABLE: ADD, DROP and RENAME COLUMN, RENAME TABLE, and ENABLE or DISABLE of one
// trigger or all of a table's triggers. Every operation changes catalog records only
// (stored rows are never rewritten: a later column is filled from its DEFAULT when an
// older row is read, a dropped column's slot stays reserved), on a copy of the schema
// that is written to "_schema" and only then published to the catalog. A failure part
// way leaves undoing the transaction and the catalog to the statement's runner.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_alter_table(txn::WriteTxn& txn, Catalog& catalog,
                                               const AlterTableStmt& alter);

}  // namespace keldorn::sql
