// The repairs open_engine runs once the engine is wired, in this order: the check that
// the key stores hold every key the rows name (when region keys are on), orphaned region
// keys (when region keys are on and the region key file exists), engine recovery (when
// region keys are on and the atom key file exists), stale idempotency rows, similarity
// reconciliation. Each takes the engine's locks itself and fails the open on any
// failure. Called only by open_engine, on the opening thread, before any request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keldorn-mem/records/id_lists.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::mem {

class MemoryEngine;

// The largest slot a stored key column can name: slots are 32-bit.
inline constexpr std::int64_t kMaxStoredSlot = 0xFFFF'FFFF;

// The key columns of one encrypted atoms table as the open read them, each row
// (id, key_slot, region_id, key_gen). No repair before recovery changes an atom row, so
// recovery judges these rows rather than reading every table again.
struct EncryptedAtomKeyRows {
  std::string table;
  std::vector<sql::Row> rows;
};

// Refuses, naming the file and changing nothing, a key store that is missing while rows
// need it, or whose file lacks a key a row names (a slot beyond its counted slots or
// failing its MAC, or a slot older than the row's key): the repairs after it delete rows
// their key stores do not back, and must not on the strength of a file not read whole.
// Gives back the key columns of every encrypted atoms table, empty ones included.
MemoryResult<std::vector<EncryptedAtomKeyRows>> check_key_stores_hold_rows(MemoryEngine& engine);
MemoryResult<void> erase_orphan_region_keys(MemoryEngine& engine);
// `key_rows` is what check_key_stores_hold_rows gave back during the same open.
MemoryResult<void> recover_engine(MemoryEngine& engine,
                                  const std::vector<EncryptedAtomKeyRows>& key_rows);
MemoryResult<void> remove_stale_idempotency_rows(MemoryEngine& engine);
MemoryResult<void> reconcile_similarity_policies(MemoryEngine& engine);

}  // namespace keldorn::mem
