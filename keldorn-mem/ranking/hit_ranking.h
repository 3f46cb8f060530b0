// The last step of both rankings: candidates become hits carrying their score as
// relevance, ordered by the fused ranking order (weighted fusion) or the
// reciprocal-rank order (re-ranking), and only the first k are kept; every candidate
// and hit left out is wiped on release. Runs on the calling thread, no shared state.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "keldorn-mem/fusion/rerank_fusion.h"
#include "keldorn-mem/ranking/recall_candidate.h"
#include "keldorn-mem/records/protected_hit.h"
#include "keldorn-mem/records/recall_request.h"

namespace keldorn::mem {

// Weighted fusion: at most k hits in the fused ranking order.
std::vector<ProtectedHit> weighted_fusion(std::vector<RecallCandidate> candidates,
                                          const FusionWeights& weights, std::int64_t now,
                                          std::uint64_t k);

// Re-ranking: the pool of rerank_pool as at most k hits in the reciprocal-rank order.
std::expected<std::vector<ProtectedHit>, EmbeddingError> rerank_fuse(
    const Reranker& reranker, std::vector<RecallCandidate> candidates, const RerankInput& input,
    std::uint64_t k);

}  // namespace keldorn::mem
