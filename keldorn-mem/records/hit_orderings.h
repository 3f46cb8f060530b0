// The seven orderings of candidates, hits and ids, each defined once: which keys in
// which order, how ties and NaN fall through, and the final tie-break by id. The sorts
// are stable merges that stay safe when a NaN key breaks the comparison's order (they
// finish and keep every element); the unstable orderings leave no ties, so they share
// the same sort. Pure functions on the caller's lists.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-mem/records/protected_hit.h"

namespace keldorn::mem {

struct VectorCandidate {
  std::optional<float> distance;
  std::int64_t id = 0;
};

struct GraphHitEntry {
  std::uint64_t hops = 1;
  ProtectedHit hit;
};

struct ExactDistancePair {
  std::int64_t id = 0;
  std::optional<float> distance;
  std::size_t position = 0;  // where the caller's item is; the order never reads it
};

struct LruEntry {
  std::int64_t accessed_at = 0;
  std::uint32_t access_count = 0;
  std::int64_t id = 0;
};

// With a distance first, distance ascending, then id.
void candidate_distance_order(std::vector<VectorCandidate>& candidates);
// With a relevance first, relevance descending, then id.
void reranked_hit_order(std::vector<ProtectedHit>& hits);
// What the fused order reads of one candidate, and where the candidate is.
struct FusedKey {
  std::optional<float> relevance;
  bool has_distance = false;
  std::int64_t id = 0;
  std::size_t position = 0;
};

// As reranked_hit_order, but with a positive semantic weight a hit with a distance goes
// before one without among equal relevance.
void fused_hit_order(std::vector<ProtectedHit>& hits, float semantic_weight);
// The same order over keys alone, so that only the hits kept need be built; keys are
// in their candidates' order when given. The first `first` keys come out as sorting all
// of them would give; the rest in no particular order.
void fused_key_order(std::vector<FusedKey>& keys, float semantic_weight, std::size_t first);
// Hop count ascending, then id; sets each hit's graph_depth and drops the counts.
std::vector<ProtectedHit> graph_hit_order(std::vector<GraphHitEntry> entries);
// With a distance first, distance ascending; equal distances keep their order, pairs
// without distance go by id.
void exact_distance_order(std::vector<ExactDistancePair>& pairs);
// accessed_at, then access_count, then id, all ascending: the front is evicted first.
void lru_order(std::vector<LruEntry>& entries);
void id_order(std::vector<std::int64_t>& ids);
// The ids ascending, each once.
std::vector<std::int64_t> sorted_unique_ids(std::span<const std::int64_t> ids);

}  // namespace keldorn::mem
