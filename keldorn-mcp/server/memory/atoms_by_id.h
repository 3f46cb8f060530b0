// The by-id read that mem_get and the atom resource carry themselves: the configured
// region looked up and revalidated on a fresh connection under the engine's session
// lock; an encrypted region read entirely under that lock, each row's key binding
// checked against the atom key store and its seal opened with the atom's own key; a
// plaintext region read under an in-use pin with the lock already released. Expired
// atoms and atoms whose key is gone are simply absent. Every atom is charged to the
// request's engine budget as it is read; the cancellation flag is tested before the
// read, for each row and after it. Runs on the worker thread inside one request.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mcp {

// Callers pass at most a few hundred distinct ids: they go into one statement.
mem::MemoryResult<std::unordered_map<std::int64_t, mem::ProtectedHit>> read_atoms_by_id(
    mem::MemoryEngine& engine, const std::string& region, std::span<const std::int64_t> ids);

}  // namespace keldorn::mcp
