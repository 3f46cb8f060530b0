// The scores of re-ranking: the best 256 candidates by fused score go, in candidate
// order, to the cross-encoder with the query; its scores are checked (one per passage,
// all finite) and fused with the first-stage ranking by reciprocal rank fusion, or used
// as they are when no RRF constant is set. The texts are lent to the reranker, never
// copied. Runs on the caller's thread; the reranker is shared and only called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/fusion/fused_scores.h"
#include "keldorn-mem/fusion/fusion_weights.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/models/reranker.h"

namespace keldorn::mem {

inline constexpr std::size_t kRerankPoolLimit = 256;

// The candidates that were re-ranked and their final scores.
struct RerankedPool {
  std::vector<std::size_t> positions;  // ascending positions in the candidate list
  std::vector<float> scores;           // one per position
};

struct RerankInput {
  std::string_view query;
  std::optional<float> rrf_constant;  // validated by recall when present
  FusionWeights weights;
  std::int64_t now = 0;
  CancelFlag flag = nullptr;
};

// `texts` and `signals` describe the same candidates in the same order. An empty list
// gives an empty pool without a reranker call.
std::expected<RerankedPool, EmbeddingError> rerank_pool(const Reranker& reranker,
                                                        std::span<const std::string_view> texts,
                                                        std::span<const FusionSignals> signals,
                                                        const RerankInput& input);

// 1/(first-stage rank + k) + 1/(reranker rank + k), in f32.
std::vector<float> reciprocal_rank_scores(std::span<const float> first_stage,
                                          std::span<const float> reranker_scores,
                                          float rrf_constant);

}  // namespace keldorn::mem
