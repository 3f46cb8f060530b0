// A whole-table walk of a streamed aggregate cut into chunks of leaf pages that several
// threads fold at once, each chunk into state of its own, for the caller to merge in
// chunk order, which is key order. A walk is cut only on a read snapshot, with no WHERE
// clause, when every aggregate can merge exactly as far as its plan tells (COUNT(*)
// without FILTER, COUNT of a bare column, and SUM, MIN and MAX of a bare column that is
// not REAL), when no column read has
// a DEFAULT or VIRTUAL expression to evaluate (the helper threads lack the statement's
// context), when the table has at least `min_pages` leaf pages in two chunks or more,
// and when two threads are to be had. A large table is cut into at most four chunks a
// thread, since every chunk's state lives until the merge. What only the values decide
// (a REAL stored in a column of another type, a kept error) is left to the merge, whose
// caller walks the table again in one pass where it would not be exact.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/aggregate_state.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/scan/leaf_chunks.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// When a walk is cut: at least `min_pages` leaf pages, `chunk_pages` to a chunk, up to
// `threads` threads (0: as many as the process's pool has, at most 8). Where `chunks_used` is set,
// it receives the number of chunks whose folds gave the answer (0: one pass).
struct AggregateShards {
  std::size_t min_pages = 256;
  std::size_t chunk_pages = 32;
  unsigned threads = 0;
  std::size_t* chunks_used = nullptr;
};

// The chunks of a walk that may be cut, the layout of the columns the folds read (the
// aggregates' inputs and `extra`, when given) and the threads to fold them on.
struct ShardedWalk {
  LeafChunks chunks;
  std::shared_ptr<const ColumnScanLayout> layout;
  unsigned threads = 0;
};

// None when the walk is not to be cut.
SqlResult<std::optional<ShardedWalk>> plan_sharded_walk(const TableReader& from,
                                                        const TableSchema& table,
                                                        std::span<const AggregateSpec> specs,
                                                        std::optional<std::size_t> extra,
                                                        const AggregateShards& shards);

// Each decoded row of chunk `chunk` (full width, only the layout's columns decoded).
using ShardRowFold = std::function<SqlResult<void>(std::size_t chunk, std::span<const Value> row)>;

// Every chunk's rows handed to `fold` on the walk's threads, a chunk's rows in key order
// on one thread; one entry per chunk, in chunk order: the error that stopped the
// chunk's walk, or none.
std::vector<std::optional<SqlError>> aggregate_shards_parallel(const ShardedWalk& walk,
                                                               const buffer::CancelFlag* cancel,
                                                               const ShardRowFold& fold);

}  // namespace keldorn::sql
