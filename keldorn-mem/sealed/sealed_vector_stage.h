// The vector stage of an encrypted region. The region's sealed ANN cache holds a lorix
// index of its opened live atoms; a cache that is missing or no longer valid is loaded
// from the region's stored sealed segment or, when there is none or it fails a check (it
// is then dropped), rebuilt from a scan of the region's sealed rows (under a read scope
// of its own, so upkeep is not charged to the request). A rebuild of 2048 atoms or more
// is persisted as the region's segment once the answer is computed; a failure to persist
// is one stderr line and changes nothing. A window of the nearest atoms is searched,
// atoms newer than the index are measured exactly, superseded atoms and atoms whose keys
// went are dropped, and the rest are materialised from the cached rows (newer ones
// opened from SQL); the window doubles until the pool is full or the region is
// exhausted. A window too short of the pool to be kept is neither key-checked nor
// opened, a kept one opens only the nearest hits that can reach the pool, and one that
// is opened and then replaced by a wider one is destroyed first and gives back what its
// candidates were charged; the rows a window reads only to decide are read in a passing
// scope. So the request's engine budget bounds what it holds, not how often it looks.
// The supersedes edges are read once per change of memory_edges and kept with the
// cached index. The whole stage runs in one span-form region stage; the cache's lock is
// taken inside it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/ranking/recall_candidate.h"
#include "keldorn-mem/records/recall_request.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

// At most the candidate pool, nearest first (those without a distance last, by id).
MemoryResult<std::vector<RecallCandidate>> sealed_candidates(
    MemoryEngine& engine, std::string_view name, const Region& region, const RecallRequest& request,
    std::span<const float> query, CancelFlag flag);

}  // namespace keldorn::mem
