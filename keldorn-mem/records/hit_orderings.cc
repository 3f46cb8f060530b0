#include "keldorn-mem/records/hit_orderings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace keldorn::mem {

namespace {

// A bottom-up stable merge sort. It asks only `less(b, a)` to decide whether b moves
// ahead of a, and every index it touches is bounded by the list, so a comparison that
// is not a strict weak order (a NaN key) changes the result's order, never its content.
template <typename T, typename Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<T> buffer;
  buffer.reserve(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    buffer.clear();
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n);
      std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo;
      std::size_t b = mid;
      while (a < mid && b < hi) {
        if (less(items[b], items[a])) {
          buffer.push_back(std::move(items[b++]));
        } else {
          buffer.push_back(std::move(items[a++]));
        }
      }
      while (a < mid) buffer.push_back(std::move(items[a++]));
      while (b < hi) buffer.push_back(std::move(items[b++]));
    }
    items.swap(buffer);
  }
}

// -1 when a goes first, 1 when b does, 0 for a tie (equal or unordered).
int compare_present_first(const std::optional<float>& a, const std::optional<float>& b,
                          bool descending) {
  if (a.has_value() != b.has_value()) return a.has_value() ? -1 : 1;
  if (!a) return 0;
  if (*a < *b) return descending ? 1 : -1;
  if (*b < *a) return descending ? -1 : 1;
  return 0;
}

// Relevance descending, then, under a positive semantic weight, a distance before none,
// then id; the position is not read.
bool fused_before(bool semantic, const FusedKey& a, const FusedKey& b) {
  const int by_relevance = compare_present_first(a.relevance, b.relevance, true);
  if (by_relevance != 0) return by_relevance < 0;
  if (semantic && a.has_distance != b.has_distance) return a.has_distance;
  return a.id < b.id;
}

const RecallHit& content_of(const ProtectedHit& hit) {
  // Every hit of an ordered list holds its content.
  return hit.content();
}

}  // namespace

void candidate_distance_order(std::vector<VectorCandidate>& candidates) {
  stable_merge_sort(candidates, [](const VectorCandidate& a, const VectorCandidate& b) {
    int by_distance = compare_present_first(a.distance, b.distance, false);
    if (by_distance != 0) return by_distance < 0;
    return a.id < b.id;
  });
}

void reranked_hit_order(std::vector<ProtectedHit>& hits) {
  stable_merge_sort(hits, [](const ProtectedHit& x, const ProtectedHit& y) {
    const RecallHit& a = content_of(x);
    const RecallHit& b = content_of(y);
    int by_relevance = compare_present_first(a.relevance, b.relevance, true);
    if (by_relevance != 0) return by_relevance < 0;
    return a.id < b.id;
  });
}

void fused_hit_order(std::vector<ProtectedHit>& hits, float semantic_weight) {
  const bool semantic = semantic_weight > 0.0f;
  stable_merge_sort(hits, [semantic](const ProtectedHit& x, const ProtectedHit& y) {
    const RecallHit& a = content_of(x);
    const RecallHit& b = content_of(y);
    return fused_before(semantic, {a.relevance, a.distance.has_value(), a.id, 0},
                        {b.relevance, b.distance.has_value(), b.id, 0});
  });
}

void fused_key_order(std::vector<FusedKey>& keys, float semantic_weight, std::size_t first) {
  const bool semantic = semantic_weight > 0.0f;
  const auto before = [semantic](const FusedKey& a, const FusedKey& b) {
    return fused_before(semantic, a, b);
  };
  const bool strict = std::ranges::none_of(
      keys, [](const FusedKey& key) { return key.relevance && std::isnan(*key.relevance); });
  if (strict && first < keys.size()) {
    // Without a NaN the order is a strict weak one, and the positions breaking its ties
    // make it the stable order, so selecting the first keys gives what sorting all would.
    std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(first), keys.end(),
                      [&](const FusedKey& a, const FusedKey& b) {
                        if (before(a, b)) return true;
                        if (before(b, a)) return false;
                        return a.position < b.position;
                      });
    return;
  }
  stable_merge_sort(keys, before);
}

std::vector<ProtectedHit> graph_hit_order(std::vector<GraphHitEntry> entries) {
  for (auto& entry : entries) entry.hit.content().graph_depth = entry.hops;
  stable_merge_sort(entries, [](const GraphHitEntry& a, const GraphHitEntry& b) {
    if (a.hops != b.hops) return a.hops < b.hops;
    return content_of(a.hit).id < content_of(b.hit).id;
  });
  std::vector<ProtectedHit> hits;
  hits.reserve(entries.size());
  for (auto& entry : entries) hits.push_back(std::move(entry.hit));
  return hits;
}

void exact_distance_order(std::vector<ExactDistancePair>& pairs) {
  stable_merge_sort(pairs, [](const ExactDistancePair& a, const ExactDistancePair& b) {
    int by_distance = compare_present_first(a.distance, b.distance, false);
    if (by_distance != 0) return by_distance < 0;
    if (!a.distance && !b.distance) return a.id < b.id;
    return false;
  });
}

void lru_order(std::vector<LruEntry>& entries) {
  stable_merge_sort(entries, [](const LruEntry& a, const LruEntry& b) {
    if (a.accessed_at != b.accessed_at) return a.accessed_at < b.accessed_at;
    if (a.access_count != b.access_count) return a.access_count < b.access_count;
    return a.id < b.id;
  });
}

void id_order(std::vector<std::int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
}

std::vector<std::int64_t> sorted_unique_ids(std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> out(ids.begin(), ids.end());
  id_order(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace keldorn::mem
