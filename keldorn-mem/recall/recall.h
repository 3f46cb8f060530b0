// Recall: the best atoms of one region for a query. It validates the request, holds a
// region session for the whole call, obtains the query vector, runs the vector stage
// (SQL distance ordering for a plaintext region), scores the candidates by BM25, ranks
// them by weighted fusion or through the attached reranker, optionally selects by MMR,
// appends the graph neighbours of the hits and records their access. Nothing is written
// to the database; every candidate or hit dropped on the way is wiped. Runs on the
// server's worker thread; the cancellation flag is read at each checkpoint.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/recall_request.h"

namespace keldorn::mem {

// The MMR request passed beside a recall request; both callers of the tools pass it
// disabled.
struct MmrOptions {
  bool enabled = false;
  std::uint64_t k = 0;
  float lambda = 0.5f;
};

struct RecallControls {
  bool rerank_allowed = true;
  bool record_access = true;
  MmrOptions mmr;
};

MemoryResult<std::vector<ProtectedHit>> recall(MemoryEngine& engine, std::string_view region_name,
                                               RecallRequest request,
                                               const RecallControls& controls, CancelFlag flag);

}  // namespace keldorn::mem
