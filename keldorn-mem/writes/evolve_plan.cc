/*
 * Turns recall hits into weighted edges and an access count and age into a score, without touching
 * the database.
 */
#include "keldorn-mem/writes/evolve_plan.h"

#include <algorithm>
#include <cmath>

#include "keldorn-mem/fusion/fused_scores.h"

namespace keldorn::mem {

void retain_neighbors_within(std::vector<ProtectedHit>& hits, std::int64_t source,
                             float max_distance) {
  std::erase_if(hits, [&](const ProtectedHit& hit) {
    const RecallHit& h = hit.content();
    return h.id == source || !h.distance || !(*h.distance <= max_distance);
  });
}

std::vector<SimilarityEdge> similarity_edge_weights(const std::vector<ProtectedHit>& hits) {
  std::vector<SimilarityEdge> edges;
  for (const ProtectedHit& hit : hits) {
    const RecallHit& h = hit.content();
    if (!h.distance) continue;
    // Clamping a negative distance to 0 caps the weight at 1 and keeps the divisor from reaching
    // 0; distance 0.25 gives 0.8.
    edges.push_back({h.id, 1.0f / (std::max(*h.distance, 0.0f) + 1.0f)});
  }
  return edges;
}

float evolved_score(std::uint64_t access_count, std::int64_t created_at, std::int64_t now) {
  // An unused atom scores 1 when new and 0.5 after 30 days.
  const float accesses = static_cast<float>(access_count);
  // The same half-life of 30 days as fusion's recency signal.
  return (std::log(1.0f + accesses) + 1.0f) * recency_signal(created_at, now);
}

}  // namespace keldorn::mem
