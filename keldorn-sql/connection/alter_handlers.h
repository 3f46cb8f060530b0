// The connection's entry for ALTER TABLE: hands the statement, the write transaction
// and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_alter_table(WriteTxn& txn, Connection& connection, const AlterTableStmt& alter);

}  // namespace keldorn::sql
