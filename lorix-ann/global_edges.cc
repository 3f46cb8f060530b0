/*
 * Adds the edges that join separate local graphs into one that can be walked from cell to cell,
 * and lists attribute subsets in order. add_global_edges runs its stages one after another on a
 * shared GraphBuilder and stops at the first error, leaving the edges already added in the
 * builder. The overlay draws from a generator seeded by the configuration, so equal inputs give
 * equal edges.
 */
#include "lorix-ann/global_edges.h"

#include <fmt/format.h>

#include <numeric>

#include "lorix-ann/build_index.h"
#include "lorix-ann/cross_cell_edges.h"
#include "lorix-ann/internal_error.h"
#include "lorix-ann/seeded_generator.h"

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t kOverlayStart = 0xED8DBF0BCB8BD515ULL;  // "OVERLAY\0" + gamma

}  // namespace

LorixResult<std::vector<std::vector<std::uint64_t>>> covering_subsets(std::uint64_t k,
                                                                      std::uint64_t s,
                                                                      std::uint64_t count) {
  std::vector<std::vector<std::uint64_t>> subsets;
  if (auto failed = reserve_or_reason(subsets, count)) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate {} covering subsets: {}", count, *failed)));
  }
  if (s == 0) {
    subsets.emplace_back();
    return subsets;
  }
  std::vector<std::uint64_t> current(s);
  std::iota(current.begin(), current.end(), std::uint64_t{0});
  while (true) {
    try {
      std::vector<std::uint64_t> copy;
      copy.reserve(s);
      copy.assign(current.begin(), current.end());
      subsets.push_back(std::move(copy));
    } catch (const std::exception& e) {
      return std::unexpected(LorixError::overflow(
          fmt::format("cannot allocate a {}-attribute subset: {}", s, allocation_reason(e))));
    }
    // Finds the rightmost position that can still grow, raises it and resets those after it to the
    // smallest following values. For k 4 and s 2, {0, 3} has its last position at the limit of 3,
    // so the first is raised and the next subset is {1, 2}. When no position can grow, the list is
    // complete.
    std::uint64_t i = s;
    while (i > 0 && current[i - 1] >= k - s + (i - 1)) --i;
    if (i == 0) break;
    ++current[i - 1];
    for (std::uint64_t j = i; j < s; ++j) current[j] = current[j - 1] + 1;
  }
  return subsets;
}

LorixStatus add_random_overlay(std::uint64_t n, std::uint64_t m_random, std::uint64_t seed,
                               GraphBuilder& builder) {
  if (n < 2 || m_random == 0) return {};
  auto gen = SeededGenerator::from_seed(splitmix64_mix(seed + kOverlayStart));
  // Each permutation gives a point one edge out and one in, so a round adds about two neighbours
  // and m_random 8 takes 4 rounds. An m_random of 1 gives none.
  const std::uint64_t rounds = std::min(n - 1, m_random / 2);
  std::vector<std::uint32_t> perm(n);
  for (std::uint64_t round = 0; round < rounds; ++round) {
    std::iota(perm.begin(), perm.end(), 0u);
    for (std::uint64_t i = n - 1; i >= 1; --i) std::swap(perm[i], perm[gen.uniform(i + 1)]);
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint32_t t = perm[j];
      // A permutation may leave a point in place, and that would be a self-edge.
      if (t == j) continue;
      if (!builder.add_undirected(static_cast<std::uint32_t>(j), t)) {
        return std::unexpected(
            internal_error("random overlay permutation produced an invalid point ID"));
      }
    }
  }
  return {};
}

LorixStatus link_medoid_chain(const std::vector<std::uint32_t>& medoids, GraphBuilder& builder) {
  for (std::size_t i = 0; i + 1 < medoids.size(); ++i) {
    if (auto ok = builder.add_undirected(medoids[i], medoids[i + 1]); !ok) return ok;
  }
  return {};
}

LorixStatus add_global_edges(const LorixIndex& index, GraphBuilder& builder) {
  {
    // The cross-cell stage reads this frozen copy while it appends to the builder, so its searches
    // do not see the edges it is adding. The block releases the copy before the later stages run.
    auto snapshot = snapshot_csr(builder);
    if (!snapshot) return std::unexpected(snapshot.error());
    if (auto ok = add_cross_cell_edges(index, *snapshot, builder); !ok) return ok;
  }
  if (auto ok =
          add_random_overlay(index.points.n, index.config.m_random, index.config.seed, builder);
      !ok) {
    return ok;
  }
  return link_medoid_chain(index.medoids, builder);
}

}  // namespace keldorn::lorix_ann
