/*
 * Forwards the materialized-view statements to their executors, taking only the catalog from the
 * connection and returning each executor's result unchanged.
 */
#include "keldorn-sql/connection/matview_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/matviews/materialized_views.h"
#include "keldorn-sql/executor/matviews/matview_refresh.h"

namespace keldorn::sql {

// Like the other wrappers here, it neither commits nor rolls back `txn` itself; an error from the
// executor goes straight back to the caller.
ExecResult run_create_matview(WriteTxn& txn, Connection& connection,
                              const CreateMatviewStmt& create) {
  return execute_create_materialized_view(txn, connection.catalog(), create);
}

ExecResult run_refresh_matview(WriteTxn& txn, Connection& connection,
                               const RefreshMatviewStmt& refresh) {
  return execute_refresh_materialized_view(txn, connection.catalog(), refresh);
}

ExecResult run_refresh_matview_concurrently(WriteTxn& txn, Connection& connection,
                                            const ConcurrentRefresh& refresh) {
  return refresh_matview_concurrently(txn, connection.catalog(), refresh);
}

ExecResult run_drop_matview(WriteTxn& txn, Connection& connection, const DropMatviewStmt& drop) {
  return execute_drop_materialized_view(txn, connection.catalog(), drop);
}

}  // namespace keldorn::sql
