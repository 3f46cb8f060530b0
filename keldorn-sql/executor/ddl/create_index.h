// CREATE INDEX inside the connection's write transaction: the table's schema as
// "_schema" holds it, the new definition checked and compiled against it, the index
// tree created and filled from the table's rows, then the schema saved and published.
// The catalog changes only in the last step, so a failed statement leaves it as it
// was; the tree and entries it wrote are undone by the caller's rollback. IF NOT
// EXISTS for a name the table already has publishes the stored schema and writes
// nothing. Outside an explicit transaction the entries are first gathered on a read
// snapshot, with the same checks, so the write transaction only writes them, unless
// a commit since the snapshot makes it gather them again.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-sql/executor/ddl/populate_index.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// How the rows are turned into entries: the evaluator of expression keys and
// predicates (the engine's when null) and the population's batch limit.
struct IndexBuildSettings {
  const ExpressionEvaluator* evaluator = nullptr;
  PopulateOptions populate;
};

// Entries held in memory past this size are not kept from the snapshot: the write
// transaction gathers them again in batches whose runs go to scratch pages.
inline constexpr std::size_t kSnapshotIndexBytes = std::size_t{64} << 20;

// The entries of a new index gathered on a read snapshot, and the commit generation
// they are true of. None when the name is already taken (IF NOT EXISTS), for an ANN
// index, which has none to gather, or when they would take more than
// kSnapshotIndexBytes.
struct SnapshotIndexEntries {
  std::uint64_t commit_generation = 0;
  std::optional<IndexEntries> entries;
};

// The checks of execute_create_index against the snapshot's stored schema, then the
// table's entries. The same errors, except that a name taken with IF NOT EXISTS is
// left to the write transaction, which publishes the stored schema.
SqlResult<SnapshotIndexEntries> gather_index_on_snapshot(txn::ReadTxn& snapshot,
                                                         const Catalog& catalog,
                                                         const CreateIndexStmt& create,
                                                         const IndexBuildSettings& settings = {});

// `gathered`: entries from gather_index_on_snapshot, written as they are when no
// commit came between the snapshot and this transaction; null gathers them here.
SqlResult<ExecutionResult> execute_create_index(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateIndexStmt& create,
                                                const IndexBuildSettings& settings = {},
                                                const SnapshotIndexEntries* gathered = nullptr);

}  // namespace keldorn::sql
