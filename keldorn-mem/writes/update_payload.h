// Payload update: the JSON payload of one live, mutable atom replaced in place; the
// atom keeps its id, kind, text, embedding, scores, timestamps, edges and, on an
// encrypted region, its key slot and generation (the blob is resealed under the same
// key with a fresh nonce). An equal payload writes nothing and reports no change. On an
// encrypted region the session lock is held throughout, the region's sealed segment is
// dropped before the write and its cached sealed state emptied after the commit; a
// plaintext region is pinned and the lock released after revalidation.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mem {

// True when the stored payload changed.
MemoryResult<bool> update_payload(MemoryEngine& engine, std::string_view region_name,
                                  std::int64_t atom_id, const sql::JsonTree& payload);

}  // namespace keldorn::mem
