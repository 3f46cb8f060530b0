/*
 * Adapts the view executors to the connection's handler signature, returning their result as it
 * is; ending the transaction is not done in these functions.
 */
#include "keldorn-sql/connection/view_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/view_definitions.h"

namespace keldorn::sql {

ExecResult run_create_view(WriteTxn& txn, Connection& connection, const CreateViewStmt& create) {
  return execute_create_view(txn, connection.catalog(), create);
}

ExecResult run_drop_view(WriteTxn& txn, Connection& connection, const DropViewStmt& drop) {
  return execute_drop_view(txn, connection.catalog(), drop);
}

}  // namespace keldorn::sql
