// The score of weighted fusion: four signals of every candidate, each normalised over
// the candidates of the one request, blended by the request's weights in f32 in a fixed
// order of operations. Semantic closeness and importance are scaled to their ranges in
// the list, keyword to the best BM25 score, recency halves every 30 days. A NaN input
// makes that candidate's score NaN without disturbing the others. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-mem/fusion/fusion_weights.h"

namespace keldorn::mem {

// What fusion reads of one candidate.
struct FusionSignals {
  std::optional<float> distance;  // smaller is closer; absent when none was computed
  float keyword = 0.0f;           // BM25 score
  float importance = 0.0f;
  std::int64_t created_at = 0;  // microseconds since 1970-01-01
};

// exp(-ln 2 × days / 30) of the age now − created_at, saturating, never negative.
float recency_signal(std::int64_t created_at, std::int64_t now);

// One fused score per candidate, in candidate order.
std::vector<float> fused_scores(std::span<const FusionSignals> candidates,
                                const FusionWeights& weights, std::int64_t now);

}  // namespace keldorn::mem
