/*
 * Turns candidates into hits on two paths. Weighted fusion scores the whole pool, orders light
 * keys and builds hits for the first k alone; re-ranking builds a hit for each position
 * rerank_pool answers, orders the hits and then cuts them. On both, signals are read before
 * into_hit is called on a candidate, and the candidates are released once the hits are built.
 */
#include "keldorn-mem/ranking/hit_ranking.h"

#include <algorithm>
#include <string_view>

#include "keldorn-mem/records/hit_orderings.h"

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
  // The candidates are ordered by their keys and only the first k become hits: the pool
  // holds thousands, and building, moving and wiping a hit for each cost more than the
  // ranking.
  std::vector<FusedKey> keys;
  keys.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // `i` leads from a key, once reordered, back to its candidate and score, which keep their
    // places.
    keys.push_back({scores[i], candidates[i].distance.has_value(), candidates[i].id, i});
  }
  // The minimum is taken in 64 bits, so a huge k becomes the pool's size before the cast.
  const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(k, keys.size()));
  fused_key_order(keys, weights.semantic, kept);
  std::vector<ProtectedHit> hits;
  hits.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const std::size_t at = keys[i].position;
    hits.push_back(candidates[at].into_hit(scores[at]));
  }
  release_candidates(candidates);
  return hits;
}

std::expected<std::vector<ProtectedHit>, EmbeddingError> rerank_fuse(
    const Reranker& reranker, std::vector<RecallCandidate> candidates, const RerankInput& input,
    std::uint64_t k) {
  if (candidates.empty()) return std::vector<ProtectedHit>{};
  std::vector<std::string_view> texts;
  std::vector<FusionSignals> signals;
  texts.reserve(candidates.size());
  signals.reserve(candidates.size());
  for (const RecallCandidate& c : candidates) {
    // rerank_pool reads these views, so the candidates stay untouched until it has returned.
    texts.push_back(c.text_view());
    signals.push_back(c.signals());
  }
  auto pool = rerank_pool(reranker, texts, signals, input);
  if (!pool) return std::unexpected(std::move(pool.error()));
  std::vector<ProtectedHit> hits;
  hits.reserve(pool->positions.size());
  for (std::size_t i = 0; i < pool->positions.size(); ++i) {
    // The scores run parallel to the positions, not to the candidates: with positions {4, 1},
    // scores[0] belongs to candidates[4].
    hits.push_back(candidates[pool->positions[i]].into_hit(pool->scores[i]));
  }
  release_candidates(candidates);
  // Ordered before the cut, as first_k keeps whatever stands in front.
  reranked_hit_order(hits);
  return first_k(std::move(hits), k);
}

}  // namespace keldorn::mem
