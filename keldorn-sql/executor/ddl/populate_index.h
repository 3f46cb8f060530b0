// Filling an index tree from the rows already stored in its table. Each batch has two
// phases that never interleave: the table walk gathers entries until the next one would
// take the batch past its byte limit, then the gathered entries are written; the next
// batch resumes the walk at the row that did not fit. B-tree entries of more than one
// batch, and postings of more than one run, are written as sorted runs to scratch pages
// and merged into the tree in key order, so the tree only ever grows at its right edge;
// its finished pages go to the file as it grows. A failure leaves what
// was written in place: undoing it is the caller's (a savepoint, or dropping the
// statement's transaction).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-page/page.h"
#include "keldorn-sql/executor/ddl/index_entries.h"
#include "keldorn-sql/executor/helpers/compiled_index.h"
#include "keldorn-sql/executor/helpers/posting_leaves.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// A batch's entries are the build's largest allocation; the merge of more, smaller runs
// costs little beside them.
inline constexpr std::size_t kIndexBatchBytes = std::size_t{4} << 20;
// Index pages a build keeps in memory before the transaction writes finished ones out.
inline constexpr std::size_t kIndexBuildResidentPages = 256;

// Postings an inverted build gathers in memory before they go to a run of scratch pages:
// at a few bytes a posting, some five million, so a build of that many writes no run
// (whose pages the file keeps once they are released).
inline constexpr std::size_t kPostingRunBytes = std::size_t{32} << 20;

struct PopulateOptions {
  std::size_t batch_bytes = kIndexBatchBytes;
  std::size_t posting_run_bytes = kPostingRunBytes;
  std::size_t built_stretch_bytes = kBuiltStretchBytes;
};

// Gathers into `entries` (cleared first) the entries of the rows from the first key
// not below `start`, stopping before the entry that would take memory_bytes past
// `batch_bytes` (a batch always takes at least one entry). The answer is the key to
// resume at, or none when the walk reached the table's end. The rows are read on a
// read snapshot or inside the write transaction, as `from` says.
SqlResult<std::optional<std::vector<std::uint8_t>>> collect_index_entries(
    const CompiledIndex& compiled, const TableReader& from, std::span<const std::uint8_t> start,
    IndexEntries& entries, std::size_t batch_bytes = std::numeric_limits<std::size_t>::max());
SqlResult<std::optional<std::vector<std::uint8_t>>> collect_index_entries(
    const CompiledIndex& compiled, txn::WriteTxn& txn, std::span<const std::uint8_t> start,
    IndexEntries& entries, std::size_t batch_bytes = std::numeric_limits<std::size_t>::max());

// B-tree entries in key order; UniqueViolation with the index name when a unique
// index meets a key twice. Inverted entries as one posting per term of each value.
SqlResult<void> write_index_entries(const IndexDef& index, const buffer::CancelFlag* cancel,
                                    txn::WriteTxn& txn, std::string_view tree,
                                    const IndexEntries& entries);

// Every batch of the table into `tree`, which must exist. An ANN index has no entries
// to write: its tree stays empty and the table is not walked.
SqlResult<void> populate_index(const CompiledIndex& compiled, txn::WriteTxn& txn,
                               std::string_view tree, const PopulateOptions& options = {});

// populate_index whose first batch is gathered already: `entries`, with the key to
// resume the walk at, or none when they are the table's last.
SqlResult<void> populate_index_from(const CompiledIndex& compiled, txn::WriteTxn& txn,
                                    std::string_view tree, IndexEntries& entries,
                                    std::optional<std::vector<std::uint8_t>> resume,
                                    const PopulateOptions& options = {});

}  // namespace keldorn::sql
