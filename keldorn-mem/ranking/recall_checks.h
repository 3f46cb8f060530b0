// What recall refuses before it opens its region session or runs a stage: MMR on a
// region that is not cosine or beyond its two work limits, fusion weights that are not
// finite or whose sums overflow, and a reranker's RRF constant out of range. Each
// answers the engine's error of the first failing rule. Pure functions.
#pragma once

#include <cstdint>

#include "keldorn-mem/records/embedding_metric.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/recall_request.h"

namespace keldorn::mem {

inline constexpr std::uint64_t kMmrVectorBytesLimit = 16777216;
inline constexpr std::uint64_t kMmrSimilarityLimit = 67108864;

// k × dimension × 4 candidate-vector bytes and k × min(k, mmr_k) × dimension
// similarity components, each within its limit.
MemoryResult<void> check_mmr_request(EmbeddingMetric metric, std::uint16_t dim, std::uint64_t k,
                                     std::uint64_t mmr_k);

MemoryResult<void> check_fusion_weights(const FusionWeights& weights);
MemoryResult<void> check_rrf_constant(float constant);

}  // namespace keldorn::mem
