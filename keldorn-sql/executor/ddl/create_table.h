// CREATE TABLE: the statement's TableSchema with the indexes its constraints need,
// the table's tree and its index trees, the "_schema" record, then the catalog. The
// steps run in a fixed order and the first failure is the answer; the catalog is
// changed only by the last step, so a failed statement leaves it as it was (the
// connection's rollback undoes the trees). IF NOT EXISTS answers Ok for a taken name,
// but never for a view's.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_create_table(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateTableStmt& create);

}  // namespace keldorn::sql
