#include "keldorn-mem/engine/hit_ranking.h"

#include <algorithm>
#include <string_view>

namespace keldorn::mem {

namespace {

// Moves the hits into a new list in `order`, at most k of them; the rest are released.
std::vector<ProtectedHit> first_in_order(std::vector<ProtectedHit> hits,
                                         const std::vector<std::size_t>& order, std::uint64_t k) {
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(k, order.size()));
  std::vector<ProtectedHit> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(std::move(hits[order[i]]));
  return out;
}

std::vector<RankKey> rank_keys(const std::vector<ProtectedHit>& hits) {
  std::vector<RankKey> keys;
  keys.reserve(hits.size());
  for (const ProtectedHit& hit : hits) {
    const RecallHit& h = hit.content();
    keys.push_back({h.relevance, h.distance.has_value(), h.id});
  }
  return keys;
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
  for (std::size_t i = 0; i < candidates.size(); ++i)
    hits.push_back(candidates[i].into_hit(scores[i]));
  candidates.clear();
  const std::vector<std::size_t> order = fused_ranking(rank_keys(hits), weights.semantic > 0.0f);
  return first_in_order(std::move(hits), order, k);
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
    texts.push_back(c.text);
    signals.push_back(c.signals());
  }
  auto pool = rerank_pool(reranker, texts, signals, input);
  if (!pool) return std::unexpected(std::move(pool.error()));
  std::vector<ProtectedHit> hits;
  hits.reserve(pool->positions.size());
  for (std::size_t i = 0; i < pool->positions.size(); ++i) {
    hits.push_back(candidates[pool->positions[i]].into_hit(pool->scores[i]));
  }
  candidates.clear();
  const std::vector<std::size_t> order = reciprocal_rank_ranking(rank_keys(hits));
  return first_in_order(std::move(hits), order, k);
}

}  // namespace keldorn::mem
