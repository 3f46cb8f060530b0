// DROP TABLE: removes a table with everything stored for it (index trees, persisted
// ANN segments, its triggers' records, its "_schema" record), refusing while another
// table's foreign key references it, a view's body names it, or it is a materialized
// view or its storage (DROP MATERIALIZED VIEW removes both). Storage goes first; the
// catalog forgets the table's triggers and then the table only once every storage step
// succeeded, so a failure leaves the catalog as it was (the connection's rollback
// undoes storage). Other tables' triggers that mention the table are not examined.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<ExecutionResult> execute_drop_table(txn::WriteTxn& txn, Catalog& catalog,
                                              const DropTableStmt& drop);

}  // namespace keldorn::sql
