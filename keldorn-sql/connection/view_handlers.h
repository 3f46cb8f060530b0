// The connection's entries for the view statements: each hands the statement, the
// write transaction and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_create_view(WriteTxn& txn, Connection& connection, const CreateViewStmt& create);
ExecResult run_drop_view(WriteTxn& txn, Connection& connection, const DropViewStmt& drop);

}  // namespace keldorn::sql
