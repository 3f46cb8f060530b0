// The connection's entries for the table statements: each hands the statement, the
// write transaction and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_create_table(WriteTxn& txn, Connection& connection, const CreateTableStmt& create);
ExecResult run_drop_table(WriteTxn& txn, Connection& connection, const DropTableStmt& drop);
ExecResult run_truncate(WriteTxn& txn, Connection& connection, const TruncateStmt& truncate);

}  // namespace keldorn::sql
