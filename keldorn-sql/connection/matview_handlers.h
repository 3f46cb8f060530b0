// The connection's entries for the materialized-view statements: each hands the
// statement, the write transaction and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_create_matview(WriteTxn& txn, Connection& connection,
                              const CreateMatviewStmt& create);
ExecResult run_refresh_matview(WriteTxn& txn, Connection& connection,
                               const RefreshMatviewStmt& refresh);
ExecResult run_refresh_matview_concurrently(WriteTxn& txn, Connection& connection,
                                            const ConcurrentRefresh& refresh);
ExecResult run_drop_matview(WriteTxn& txn, Connection& connection, const DropMatviewStmt& drop);

}  // namespace keldorn::sql
