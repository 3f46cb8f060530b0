// The embeddings of an encrypted region's atoms among listed ids, read again after the
// vector stage (MMR's re-read of its hits): on a span-form stage, so no key is erased
// between the key lookup and the opening, each vector is opened out of its atom's seal,
// checked against the region's dimension and charged to the engine's read budget. An
// atom whose key is gone is skipped; one whose seal does not open is reported once and
// left out. Any engine operation, under no lock of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-mem/engine/embedding_map.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

// The vectors go into `map` under their atom ids.
MemoryResult<void> read_sealed_embeddings(MemoryEngine& engine, std::string_view name,
                                          const Region& region, std::span<const std::int64_t> ids,
                                          EmbeddingMap& map, CancelFlag flag);

}  // namespace keldorn::mem
