/*
 * Passes each table statement to its executor together with the caller's write transaction and the
 * catalog taken from the connection. The executor's result is returned unchanged, so its errors
 * reach the caller as they were made.
 */
#include "keldorn-sql/connection/table_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/create_table.h"
#include "keldorn-sql/executor/ddl/drop_table.h"
#include "keldorn-sql/executor/ddl/truncate_tables.h"

namespace keldorn::sql {

ExecResult run_create_table(WriteTxn& txn, Connection& connection, const CreateTableStmt& create) {
  return execute_create_table(txn, connection.catalog(), create);
}

ExecResult run_drop_table(WriteTxn& txn, Connection& connection, const DropTableStmt& drop) {
  return execute_drop_table(txn, connection.catalog(), drop);
}

ExecResult run_truncate(WriteTxn& txn, Connection& connection, const TruncateStmt& truncate) {
  return execute_truncate(txn, connection.catalog(), truncate);
}

}  // namespace keldorn::sql
