// The bookkeeping of a region's sealed ANN segment: its three key rows in memory_meta
// (the atom key slot, its generation and the segment id that owns the slot), the reads
// and deletes of those rows, the drop of its storage tree, and drop_sealed_ann_segment,
// which invalidates a segment in a fixed order: key slot, then tree, then rows, each
// committed on its own, so a failure part way leaves only what recovery removes. The
// caller holds the engine's session lock (its handle is `session`, whose retired list
// takes what the erasure hooks hand back) and has no SQL transaction open.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

struct SealedSegmentKey {
  std::uint32_t slot = 0;
  std::int64_t generation = 0;
  std::int64_t segment_id = 0;

  bool operator==(const SealedSegmentKey&) const = default;
};

// The value of one key row, or none when the row is absent or not an Integer.
MemoryResult<std::optional<std::int64_t>> read_meta_value(sql::Connection& conn,
                                                          std::int64_t region_id,
                                                          std::string_view field);
// None unless all three rows are present; out-of-range values are Message failures.
MemoryResult<std::optional<SealedSegmentKey>> read_annseg_key_meta(sql::Connection& conn,
                                                                   std::int64_t region_id);
// Deletes the three rows in one uncancellable batch; absent rows are no error.
MemoryResult<void> delete_annseg_key_meta(sql::Connection& conn, std::int64_t region_id);
// Drops a storage tree in a write transaction of its own; a missing tree is no error.
MemoryResult<void> drop_segment_tree(Database& database, std::string_view tree_name);
// Whether any encrypted atoms table holds a row with this id.
MemoryResult<bool> atom_row_exists(sql::Connection& conn, std::int64_t id);

MemoryResult<void> drop_sealed_ann_segment(DatabaseHandle& session, sql::Connection& conn,
                                           std::int64_t region_id, std::string_view atoms_table);

}  // namespace keldorn::mem
