// Recall's MMR stage: the ranked hits' stored embeddings are read again (a plaintext
// region's embedding column on a pinned stage; an encrypted region's seals, opened on a
// span-form stage while the hits' atoms are pinned), each hit is matched with its vector
// (a hit whose atom expired or lost its key since the vector stage, or that repeats an
// earlier id, is dropped), and the hits are reordered and thinned by maximal marginal
// relevance. Every vector is zeroed before it is freed, every dropped hit wiped.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> select_and_materialize_hits(
    MemoryEngine& engine, std::string_view name, const Region& region,
    std::vector<ProtectedHit> hits, std::span<const float> query, std::uint64_t count, float lambda,
    CancelFlag flag);

}  // namespace keldorn::mem
