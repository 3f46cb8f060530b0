// The connection's entries for the index statements: each hands the statement, the
// transaction and the connection's catalog to its executor.
#pragma once

#include "keldorn-sql/connection/statement_handlers.h"

namespace keldorn::sql {

ExecResult run_create_index(WriteTxn& txn, Connection& connection, const CreateIndexStmt& create,
                            SnapshotIndexEntries* gathered);
SqlResult<SnapshotIndexEntries> run_gather_index_entries(ReadTxn& snapshot, Connection& connection,
                                                         const CreateIndexStmt& create);
ExecResult run_drop_index(WriteTxn& txn, Connection& connection, const DropIndexStmt& drop);
ExecResult run_reindex(WriteTxn& txn, Connection& connection, const ReindexTarget& target);

}  // namespace keldorn::sql
