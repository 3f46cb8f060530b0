#include "lorix-ann/robust_prune.h"

#include <algorithm>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

std::vector<std::uint64_t> robust_prune(const PointStore& store,
                                        std::span<const std::uint32_t> cell_ids, std::uint64_t p,
                                        std::span<const std::uint64_t> candidates, std::uint64_t R,
                                        float alpha, LorixMetric metric) {
  struct Pair {
    std::uint64_t local;
    float distance;
    std::uint32_t key;
  };
  const auto p_row = store.row(cell_ids[p]);
  std::vector<Pair> pairs;
  pairs.reserve(candidates.size());
  for (const auto c : candidates) {
    if (c == p) continue;
    const float d = metric_distance(metric, p_row, store.row(cell_ids[c]));
    pairs.push_back({c, d, distance_key(d)});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.key < b.key; });
  // Repetitions of one candidate have the same distance, so they sit next to each other.
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const Pair& a, const Pair& b) { return a.local == b.local; }),
              pairs.end());

  const double a = static_cast<double>(alpha);
  const double factor = metric == LorixMetric::Inner ? a : a * a;
  std::vector<std::uint64_t> selected;
  selected.reserve(R);
  for (const auto& pair : pairs) {
    if (selected.size() >= R) break;
    const auto c_row = store.row(cell_ids[pair.local]);
    bool rejected = false;
    for (const auto s : selected) {
      const float m = metric_distance(metric, c_row, store.row(cell_ids[s]));
      if (static_cast<double>(pair.distance) >= static_cast<double>(m) * factor) {
        rejected = true;
        break;
      }
    }
    if (!rejected) selected.push_back(pair.local);
  }
  return selected;
}

}  // namespace keldorn::lorix_ann
