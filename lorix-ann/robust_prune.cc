/*
 * Chooses a point's neighbours from a candidate list by taking candidates from nearest to farthest
 * and dropping those that an already kept neighbour covers. Distances to p are measured once in
 * bulk, sorted by key, and then compared with distances between candidates and kept neighbours.
 * The result depends on that order, because each decision looks only at neighbours kept before it.
 */
#include "lorix-ann/robust_prune.h"

#include <algorithm>

#include "lorix-ann/distance.h"

namespace keldorn::lorix_ann {

std::vector<std::uint64_t> robust_prune(const CellDistances& distances, std::uint64_t p,
                                        std::span<const std::uint64_t> candidates, std::uint64_t R,
                                        float alpha) {
  struct Pair {
    std::uint64_t local;
    float distance;
    std::uint32_t key;
  };
  // The point itself may be among the candidates and must not become its own neighbour.
  std::vector<std::uint64_t> others;
  others.reserve(candidates.size());
  for (const auto c : candidates) {
    if (c != p) others.push_back(c);
  }
  std::vector<float> to_p(others.size());
  distances.from(p, others, to_p.data());
  std::vector<Pair> pairs;
  pairs.reserve(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    pairs.push_back({others[i], to_p[i], distance_key(to_p[i])});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.key < b.key; });
  // Repetitions of one candidate have the same distance, so they sit next to each other.
  pairs.erase(std::unique(pairs.begin(), pairs.end(),
                          [](const Pair& a, const Pair& b) { return a.local == b.local; }),
              pairs.end());

  const double a = static_cast<double>(alpha);
  // L2 distances are squared, so alpha is squared to match; Inner uses it as it is.
  const double factor = distances.metric() == LorixMetric::Inner ? a : a * a;
  std::vector<std::uint64_t> selected;
  selected.reserve(R);
  for (const auto& pair : pairs) {
    // With R equal to 0 this stops at once; otherwise the nearest candidate is kept, having
    // nothing to be compared with.
    if (selected.size() >= R) break;
    // Distances to the kept neighbours four at a time; the nearest kept ones reject most
    // candidates, so a block rarely goes to waste.
    bool rejected = false;
    for (std::size_t s = 0; s < selected.size() && !rejected; s += 4) {
      // The last block may be shorter: six kept neighbours give blocks of 4 and 2, and only that
      // many entries of m are read.
      const auto block = std::span<const std::uint64_t>(selected).subspan(
          s, std::min<std::size_t>(4, selected.size() - s));
      float m[4];
      distances.from(pair.local, block, m);
      for (std::size_t j = 0; j < block.size(); ++j) {
        // With L2 and alpha 1.2 the factor is about 1.44. If a kept neighbour is at squared
        // distance 2 from the candidate, the limit is about 2.88: a candidate at 3.0 from p is
        // rejected, one at 2.5 survives this test. A larger alpha keeps more candidates when
        // distances are positive.
        if (static_cast<double>(pair.distance) >= static_cast<double>(m[j]) * factor) {
          rejected = true;
          break;
        }
      }
    }
    if (!rejected) selected.push_back(pair.local);
  }
  return selected;
}

}  // namespace keldorn::lorix_ann
