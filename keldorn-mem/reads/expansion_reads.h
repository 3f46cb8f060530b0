// The graph-expansion read of recall: the walk from the ranked hits over the region's
// live atoms, then one statement reading the reached atoms with the request's kind and
// payload filters, each row becoming an unranked hit whose graph depth is its hop,
// charged to the request's engine read budget, ordered by hop and then id. An encrypted
// region's rows are opened with their atom keys (a row whose key went is skipped). Runs on
// its own region stage, span form for an encrypted region; the flag is read before every
// row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/recall_request.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem {

struct ExpansionRequest {
  std::span<const std::int64_t> hit_ids;  // the ranked hits, in hit order
  std::span<const std::string> kinds;     // empty: every kind
  const sql::JsonTree* payload_filter = nullptr;
  const GraphScope* scope = nullptr;
};

MemoryResult<std::vector<ProtectedHit>> read_expansion_hits(MemoryEngine& engine,
                                                            std::string_view name,
                                                            const Region& region,
                                                            const ExpansionRequest& request,
                                                            CancelFlag flag);

}  // namespace keldorn::mem
