// Fetch: the live atoms of one region in id order, filtered by kind, payload
// containment and a creation-time range, paged forward by an exclusive id cursor or
// taken as a newest window (still returned ascending). A plaintext region answers in one
// query; an encrypted region is read in id-ordered batches of at most 4096 rows whose
// atoms are opened with their own keys, the payload filter tested in memory, until the
// page is full. The plaintext path pins the region and releases the session lock; the
// encrypted path keeps the session lock to its end, so no key can be erased between the
// read of a key record and the opening of its atom. Every hit is charged to the engine
// budget; anything rejected or left over is wiped at once. Each kind's stage is its own
// (plaintext_fetch.h, sealed_fetch.h); this is the start and end they share.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-mem/engine/fetch_request.h"
#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mem {

MemoryResult<std::vector<ProtectedHit>> fetch_atoms(MemoryEngine& engine,
                                                    std::string_view region_name,
                                                    const FetchRequest& request);

}  // namespace keldorn::mem
