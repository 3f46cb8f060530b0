/*
 * Adapts the connection's index statements to the DDL executors by passing on the connection's
 * catalog; results and errors are returned unchanged.
 */
#include "keldorn-sql/connection/index_handlers.h"

#include "keldorn-sql/connection/connection.h"
#include "keldorn-sql/executor/ddl/create_index.h"
#include "keldorn-sql/executor/ddl/drop_index.h"
#include "keldorn-sql/executor/ddl/execute_reindex.h"

namespace keldorn::sql {

ExecResult run_create_index(WriteTxn& txn, Connection& connection, const CreateIndexStmt& create,
                            SnapshotIndexEntries* gathered) {
  // The entries gathered on a snapshot are passed through as a pointer, which is null when the
  // index is created without that earlier step.
  return execute_create_index(txn, connection.catalog(), create, {}, gathered);
}

SqlResult<SnapshotIndexEntries> run_gather_index_entries(ReadTxn& snapshot, Connection& connection,
                                                         const CreateIndexStmt& create) {
  // Works on a read transaction, so gathering needs no write transaction.
  return gather_index_on_snapshot(snapshot, connection.catalog(), create);
}

ExecResult run_drop_index(WriteTxn& txn, Connection& connection, const DropIndexStmt& drop) {
  return execute_drop_index(txn, connection.catalog(), drop);
}

ExecResult run_reindex(WriteTxn& txn, Connection& connection, const ReindexTarget& target) {
  return execute_reindex(txn, connection.catalog(), target);
}

}  // namespace keldorn::sql
