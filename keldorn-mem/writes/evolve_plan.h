// What evolve computes before it writes: the neighbours it links (recall hits other than
// the source, with a distance of at most max_distance), one similar_to edge per
// neighbour weighted 1 / (distance + 1), and the atom's new score from its access count
// and age, halving every 30 days. Pure functions.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mem {

struct SimilarityEdge {
  std::int64_t dst = 0;
  float weight = 0.0f;
  friend bool operator==(const SimilarityEdge&, const SimilarityEdge&) = default;
};

// Keeps, in order, the hits that are not the source, carry a distance and lie within
// max_distance (a NaN distance is dropped).
void retain_neighbors_within(std::vector<ProtectedHit>& hits, std::int64_t source,
                             float max_distance);

std::vector<SimilarityEdge> similarity_edge_weights(const std::vector<ProtectedHit>& hits);

// (ln(1 + access_count) + 1) × exp(−ln 2 × days / 30), in f32.
float evolved_score(std::uint64_t access_count, std::int64_t created_at, std::int64_t now);

}  // namespace keldorn::mem
