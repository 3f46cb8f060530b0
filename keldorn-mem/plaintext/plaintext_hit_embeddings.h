// The embeddings of a plaintext region's atoms among listed ids, read again after the
// vector stage (MMR's re-read of its hits): on a pinned-form stage from the embedding
// column, each checked against the region's dimension and charged to the engine's read
// budget. Any engine operation, under no lock of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/engine/embedding_map.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

// The vectors go into `map` under their atom ids; a stored value that is no vector fails
// with "stored embedding for atom {} is not a vector: {}".
MemoryResult<void> read_plaintext_embeddings(MemoryEngine& engine, std::string_view name,
                                             const Region& region,
                                             std::span<const std::int64_t> ids, EmbeddingMap& map,
                                             CancelFlag flag);

}  // namespace keldorn::mem
