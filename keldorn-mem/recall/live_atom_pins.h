// The atom pins recall takes before it opens atoms again after the vector stage (the
// reranker's passages, MMR's embeddings): on a span-form stage, the listed atoms that are
// still live atoms of the encrypted region (unexpired, their key slot live at the row's
// generation) are pinned in the database's atom pin map, so no forget or eviction erases
// their keys while the pins are held. An atom that stopped being live since the vector
// stage is left out of the pins and of the live set rather than failing the recall.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn/in_use_pins.h"

namespace keldorn::mem {

struct LiveAtomPins {
  AtomPins pins;
  std::unordered_set<std::int64_t> live;
};

// `ids` in any order, repeats allowed; a negative id fails with "atom id {} cannot name
// an atom key" before anything is locked.
MemoryResult<LiveAtomPins> pin_live_atoms(MemoryEngine& engine, std::string_view name,
                                          const Region& region, std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
