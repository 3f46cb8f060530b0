/*
 * Adapts the trigger executors to the signature the connection's statement handlers use. Results
 * and errors come back unchanged, and neither function commits or rolls back the transaction
 * itself.
 */
#include "keldorn-sql/connection/trigger_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/trigger_definitions.h"

namespace keldorn::sql {

ExecResult run_create_trigger(WriteTxn& txn, Connection& connection,
                              const CreateTriggerStmt& create) {
  return execute_create_trigger(txn, connection.catalog(), create);
}

ExecResult run_drop_trigger(WriteTxn& txn, Connection& connection, const DropTriggerStmt& drop) {
  return execute_drop_trigger(txn, connection.catalog(), drop);
}

}  // namespace keldorn::sql
