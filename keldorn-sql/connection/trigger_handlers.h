// The connection's entries for the trigger statements: each hands the statement, the
// write transaction and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_create_trigger(WriteTxn& txn, Connection& connection,
                              const CreateTriggerStmt& create);
ExecResult run_drop_trigger(WriteTxn& txn, Connection& connection, const DropTriggerStmt& drop);

}  // namespace keldorn::sql
