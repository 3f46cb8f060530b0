// The ANN index cache in the database's shared registry: entries under
// "ann:{table}:{column}:{metric}", each an AnnCachedIndex whose object is a
// vector::AnnCacheEntry, beside the commit path's bookkeeping records of the table. An
// entry is admitted only while no pending, failed or full change of the table is newer
// than it and every later append lies above the rows it covers. The registry's lock is
// held for single lookups and publications only, never while an index is read or built.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/ann_registry.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-vector/ann_cache_entry.h"

namespace keldorn::sql {

using AnnEntryPtr = std::shared_ptr<const vector::AnnCacheEntry>;

bool ann_entry_admissible(const LockedRegistry& registry, std::string_view table,
                          std::int64_t max_row_id, std::uint64_t built_at);

// The entry under `key`: null when there is none; "ANN cache type mismatch for {}" when
// the key holds something else.
SqlResult<AnnEntryPtr> cached_ann_entry(const LockedRegistry& registry, std::string_view key);

// The entry a snapshot stamps: its commit generation, or the u64 maximum under a table
// overlay (whose entries are never published).
std::uint64_t ann_built_at(const txn::ReadTxn& snapshot);

// Publishes `entry` when admissible and answers the entry the query should use: an
// equal admissible one already there wins, else the later-built.
SqlResult<AnnEntryPtr> publish_ann_entry(DatabaseExtensions* registry, std::string_view key,
                                         std::string_view table, AnnEntryPtr entry,
                                         bool has_overlay);

// A ready entry from the persisted segment or, failing that, a build from the table,
// published as above; null when the table has no row with a vector. Its reads are not
// charged to the snapshot's read budget.
SqlResult<AnnEntryPtr> load_ann_segment(txn::ReadTxn& snapshot, DatabaseExtensions* registry,
                                        std::string_view key, const TableSchema& table,
                                        const vector::AnnIndexDescriptor& descriptor);

}  // namespace keldorn::sql
