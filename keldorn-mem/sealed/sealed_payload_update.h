// The payload update of an encrypted region's atom: the blob opened under the atom's
// live key, its payload compared with the new one, and on a change resealed under the
// same key with a fresh nonce, so the atom keeps its key slot and generation. The
// region's sealed segment is dropped before the write (the write counter advanced
// first) and its cached sealed state emptied after the commit. The caller holds the
// session lock throughout and has revalidated the region on `conn`.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// True when the stored payload changed; AtomNotMutable when the atom is not a live,
// mutable atom of the region holding its live key, before or in the write.
MemoryResult<bool> update_sealed_payload(MemoryEngine& engine, DatabaseHandle& session,
                                         sql::Connection& conn, const Region& region,
                                         std::string_view name, std::int64_t atom_id,
                                         const sql::JsonTree& payload, std::int64_t now,
                                         CancelFlag flag);

}  // namespace keldorn::mem
