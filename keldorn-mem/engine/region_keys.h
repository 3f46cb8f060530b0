// Region keys: a new encrypted region's random key, stored only wrapped in the
// database's region key store, with its reserved slot guarded until the region's row
// commits (a failed creation erases the slot and still uses up its id); and the check
// and unlock of an existing region's key into its two sub-keys. The raw key and its
// wrapped copy are wiped on every path. Everything runs under the engine's session
// lock, which the caller (open_region) holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/engine/region_rows.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::mem {

struct CreatedEncryptedRegion {
  std::int64_t region_id = 0;
  std::shared_ptr<const RegionKeys> keys;
};

// `session` is the caller's hold of the session lock; erasures report into it.
MemoryResult<CreatedEncryptedRegion> create_encrypted_region(
    MemoryEngine& engine, sql::Connection& conn, std::string_view name, std::uint16_t dim,
    EmbeddingMetric metric, std::string_view model_id, DatabaseHandle& session);
MemoryResult<void> insert_encrypted_region_row(sql::Connection& conn, std::string_view name,
                                               std::uint16_t dim, EmbeddingMetric metric,
                                               std::string_view model_id, std::int64_t region_id,
                                               std::uint32_t slot, std::uint64_t generation);

// The region's wrapped key when its slot is live for this row; RegionForgotten when the
// row names no slot, the key store file is gone, or the slot holds another key.
MemoryResult<WrappedSlotKey> read_region_key_slot(MemoryEngine& engine, std::string_view name,
                                                  const RegionRow& row);
// The region's atom-wrap and identity-MAC keys.
MemoryResult<std::shared_ptr<const RegionKeys>> unlock_region_key(MemoryEngine& engine,
                                                                  std::string_view name,
                                                                  const RegionRow& row);

}  // namespace keldorn::mem
