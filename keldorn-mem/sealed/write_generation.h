// What a committed write on an encrypted region does to recall's cached sealed state: it
// advances the engine's write counter and, when the cached state was built at the old
// count, restamps it with the new count and the atoms table's new identity, so that
// recall keeps it after the engine's own write (or drops it, when the identity cannot be
// read); a state stamped otherwise is stale and left for recall to rebuild. A plaintext
// region keeps no such state: nothing happens. Takes the region's cached-state write
// lock, last of the engine's locks; never fails.
#pragma once

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

void bump_write_generation(MemoryEngine& engine, const Region& region);

}  // namespace keldorn::mem
