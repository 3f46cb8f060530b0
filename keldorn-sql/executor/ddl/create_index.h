// CREATE INDEX inside the connection's write transaction: the table's schema as
// "_schema" holds it, the new definition checked and compiled against it, the index
// tree created and filled from the table's rows, then the schema saved and published.
// The catalog changes only in the last step, so a failed statement leaves it as it
// was; the tree and entries it wrote are undone by the caller's rollback. IF NOT
// EXISTS for a name the table already has publishes the stored schema and writes
// nothing. Outside an explicit transaction the first batch of entries (for most
// tables all of them) is gathered on a read snapshot, with the same checks, so the
// write transaction only writes it, unless a commit since the snapshot makes it
// gather it again. A batch is bounded as the build's batches are, so the snapshot
// holds no more of a large table's entries than the build in the transaction does.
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

// The first batch of a new index's entries, gathered on a read snapshot, with the key
// its walk stopped at (none when the batch holds the whole table) and the commit
// generation it is true of. No batch when the name is already taken (IF NOT EXISTS) or
// for an ANN index, which has no entries to gather.
struct SnapshotIndexEntries {
  std::uint64_t commit_generation = 0;
  std::optional<IndexEntries> entries;
  std::optional<std::vector<std::uint8_t>> resume;
};

// The checks of execute_create_index against the snapshot's stored schema, then the
// first batch of entries (all of them for a table whose entries fit one batch). The
// same errors, except that a name taken with IF NOT EXISTS is left to the write
// transaction, which publishes the stored schema.
SqlResult<SnapshotIndexEntries> gather_index_on_snapshot(txn::ReadTxn& snapshot,
                                                         const Catalog& catalog,
                                                         const CreateIndexStmt& create,
                                                         const IndexBuildSettings& settings = {});

// `gathered`: the batch from gather_index_on_snapshot, written as it is (the walk
// going on from where it stopped) when no commit came between the snapshot and this
// transaction, and taken from `gathered` then; null gathers every batch here.
SqlResult<ExecutionResult> execute_create_index(txn::WriteTxn& txn, Catalog& catalog,
                                                const CreateIndexStmt& create,
                                                const IndexBuildSettings& settings = {},
                                                SnapshotIndexEntries* gathered = nullptr);

}  // namespace keldorn::sql
