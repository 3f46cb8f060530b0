// The read of chosen atoms by id: the live atoms of one region whose ids are asked for,
// answered in the order asked, nothing ranked or embedded. The region is looked up,
// then revalidated on a fresh connection under the session lock. An encrypted region is
// read entirely under that lock, each row's key binding checked against the atom key
// store and its seal opened with the atom's own key; a plaintext region is read under an
// in-use pin with the lock already released. Ids go into the statement text in chunks
// of 4096. Every atom is charged to the engine read budget as it is read; the
// cancellation flag is tested before the read, before every chunk and row, and after
// it. A RegionNotFound drops the registry's stale handle. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mem {

// Entry i answers ids[i]: the atom, or none for an id that is no atom of the region,
// whose atom has expired, or whose atom key is gone. An id asked for twice is answered
// at its first place only. The atoms carry no relevance, distance or graph depth.
MemoryResult<std::vector<std::optional<ProtectedHit>>> read_atoms_by_id(
    MemoryEngine& engine, std::string_view region_name, std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
