/*
 * The executor's result is returned as it stands, so an ALTER TABLE succeeds or fails wholly in
 * execute_alter_table.
 */
#include "keldorn-sql/connection/alter_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/alter_table.h"

namespace keldorn::sql {

ExecResult run_alter_table(WriteTxn& txn, Connection& connection, const AlterTableStmt& alter) {
  return execute_alter_table(txn, connection.catalog(), alter);
}

}  // namespace keldorn::sql
