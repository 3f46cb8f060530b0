/*
 * Turns recall candidates into the final hit list, scored either by weighted signals or by a
 * reranker. Both paths collect signals from the candidates, score them, turn candidates into hits
 * that carry their scores, sort, and only then cut to k, so the cut keeps the front of the sorted
 * list.
 */
#include "keldorn-mem/engine/hit_ranking.h"

#include <algorithm>
#include <string_view>

#include "keldorn-mem/engine/hit_orderings.h"

namespace keldorn::mem {

namespace {

// Keeps the first k hits; the rest are released (and wiped) here.
std::vector<ProtectedHit> first_k(std::vector<ProtectedHit> hits, std::uint64_t k) {
  if (hits.size() > k) hits.resize(static_cast<std::size_t>(k));
  return hits;
}

}  // namespace

std::vector<ProtectedHit> weighted_fusion(std::vector<RecallCandidate> candidates,
                                          const FusionWeights& weights, std::int64_t now,
                                          std::uint64_t k) {
  if (candidates.empty()) return {};
  std::vector<FusionSignals> signals;
  signals.reserve(candidates.size());
  for (const RecallCandidate& c : candidates) signals.push_back(c.signals());
  const std::vector<float> scores = fused_scores(signals, weights, now);
  std::vector<ProtectedHit> hits;
  hits.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    hits.push_back(candidates[i].into_hit(scores[i]));
  }
  candidates.clear();
  fused_hit_order(hits, weights.semantic);
  return first_k(std::move(hits), k);
}

std::expected<std::vector<ProtectedHit>, EmbeddingError> rerank_fuse(
    const Reranker& reranker, std::vector<RecallCandidate> candidates, const RerankInput& input,
    std::uint64_t k) {
  // With no candidates the reranker is not called, so an empty recall cannot fail.
  if (candidates.empty()) return std::vector<ProtectedHit>{};
  std::vector<std::string_view> texts;
  std::vector<FusionSignals> signals;
  texts.reserve(candidates.size());
  signals.reserve(candidates.size());
  for (const RecallCandidate& c : candidates) {
    // Borrowed from the candidates, which must therefore stay untouched until rerank_pool has
    // returned.
    texts.push_back(c.text);
    signals.push_back(c.signals());
  }
  auto pool = rerank_pool(reranker, texts, signals, input);
  if (!pool) return std::unexpected(std::move(pool.error()));
  std::vector<ProtectedHit> hits;
  hits.reserve(pool->positions.size());
  for (std::size_t i = 0; i < pool->positions.size(); ++i) {
    // Scores run parallel to positions, not to candidates: positions {2, 0} give candidate 2
    // scores[0] and candidate 0 scores[1]. A candidate whose position is absent yields no hit.
    hits.push_back(candidates[pool->positions[i]].into_hit(pool->scores[i]));
  }
  candidates.clear();
  reranked_hit_order(hits);
  return first_k(std::move(hits), k);
}

}  // namespace keldorn::mem
