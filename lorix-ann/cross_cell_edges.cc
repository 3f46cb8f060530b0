/*
 * Gives points directed edges into other cells. build_target_table picks, for each cell, the other
 * cells whose medoids look nearest by SQ8 codes. select_cross_cell_neighbors gathers points from
 * those cells, scores them exactly and greedily chooses the ones that add attribute combinations
 * not yet covered. add_cross_cell_edges sets the sizes and runs the selection in parallel over a
 * read-only context, then adds the edges serially in point order, so thread timing does not affect
 * their order.
 */
#include "lorix-ann/cross_cell_edges.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_set>

#include "lorix-ann/build_index.h"
#include "lorix-ann/candidate.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/global_edges.h"
#include "lorix-ann/seeded_generator.h"

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t kCrossSalt = 0x43524F5353545241ULL;  // "CROSSTRA"

// Starts from the length and feeds each element through the mixer in turn, so the order of the
// elements affects the hash.
struct ProjectionHash {
  std::size_t operator()(const std::vector<std::uint64_t>& key) const {
    std::uint64_t h = key.size();
    for (const auto v : key) h = splitmix64_mix(h ^ v);
    return static_cast<std::size_t>(h);
  }
};
using CoveredSet = std::unordered_set<std::vector<std::uint64_t>, ProjectionHash>;
using Covering = std::vector<std::vector<std::uint64_t>>;

// Each element has the attribute number above bit 32 and the point's code below: attribute 1 with
// code 5 gives 0x100000005. Carrying the attribute lets projections on different subsets share one
// set without being mistaken for each other.
std::vector<std::uint64_t> projection_key(const PointStore& store,
                                          const std::vector<std::uint64_t>& subset,
                                          std::uint32_t y) {
  std::vector<std::uint64_t> key;
  key.reserve(subset.size());
  for (const auto a : subset) key.push_back((a << 32) | store.columns[a][y]);
  return key;
}

// The shared, read-only inputs of the per-point selection.
struct CrossCellContext {
  // The references point at objects owned by add_cross_cell_edges or its caller, which outlive the
  // parallel loop.
  const LorixIndex& index;
  const CsrGraph& local;
  const TargetTable& targets;
  const Covering& covering;
  // The most points taken from one target cell.
  std::uint64_t q;
  // The most results the beam search keeps; cells of up to twice this many points are scored in
  // full instead.
  std::uint64_t B;
  // The size to which the exactly scored pool is cut before the greedy choice.
  std::uint64_t E;
};

// A best-first search from the cell's medoid: `candidates` is a min-heap of points still to
// expand, `results` a max-heap of the best B seen. Only points reachable through the local graph
// are found, so fewer than B may come back.
std::vector<std::uint32_t> target_cell_search(const CrossCellContext& ctx, std::uint32_t p,
                                              std::uint64_t cell) {
  const auto& sq8 = ctx.index.sq8;
  std::unordered_set<std::uint32_t> visited;
  const std::uint32_t m = ctx.index.medoids[cell];
  visited.insert(m);
  std::priority_queue<KeyedCandidate, std::vector<KeyedCandidate>, std::greater<>> candidates;
  std::vector<KeyedCandidate> results;
  const auto start = KeyedCandidate::of(sq8_code_key(sq8, p, m), m);
  candidates.push(start);
  results.push_back(start);
  while (!candidates.empty()) {
    const auto current = candidates.top();
    candidates.pop();
    // Ends once B results are held and the worst of them is strictly nearer than the nearest
    // unexpanded point. On equal keys the search goes on.
    if (!results.empty() && results.size() >= ctx.B && results.front().key() < current.key()) break;
    for (const auto y : ctx.local.row(current.id())) {
      // Points are marked when first seen, not when expanded, so each is scored and queued at most
      // once.
      if (!visited.insert(y).second) continue;
      const auto entry = KeyedCandidate::of(sq8_code_key(sq8, p, y), y);
      candidates.push(entry);
      results.push_back(entry);
      std::push_heap(results.begin(), results.end());
      // The new entry may itself be the one dropped here, yet it stays in `candidates` and can
      // still be expanded until the stop rule applies.
      if (results.size() > ctx.B) {
        std::pop_heap(results.begin(), results.end());
        results.pop_back();
      }
    }
  }
  // A heap is ordered only at its root, and the caller takes the first q ids as the nearest, so a
  // full sort is needed.
  std::sort(results.begin(), results.end());
  std::vector<std::uint32_t> ids;
  ids.reserve(results.size());
  for (const auto& r : results) ids.push_back(r.id());
  return ids;
}

LorixResult<std::vector<std::uint32_t>> select_cross_cell_neighbors(const CrossCellContext& ctx,
                                                                    std::uint32_t p) {
  const auto& index = ctx.index;
  const auto& store = index.points;
  const auto& config = index.config;
  const std::uint64_t r = index.point_cell[p];
  const std::uint64_t T = ctx.targets.per_cell;
  // Each of the T target cells yields at most q points, so this product bounds everything
  // gathered, and the reservation below covers it.
  std::uint64_t capacity = 0;
  if (__builtin_mul_overflow(ctx.q, T, &capacity)) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cross-cell candidate capacity overflowed for point {}", p)));
  }
  std::vector<std::uint32_t> gathered;
  if (auto failed = reserve_or_reason(gathered, capacity)) {
    return std::unexpected(LorixError::overflow(fmt::format(
        "cannot allocate {} cross-cell candidates for point {}: {}", capacity, p, *failed)));
  }
  for (std::uint64_t t = 0; t < T; ++t) {
    // The table is flat with T entries per cell: with T = 4, entry 1 of cell 2 is at index 9.
    const std::uint64_t j = ctx.targets.cells[r * T + t];
    const auto& points = index.tree.cells[j].points;
    // With B = 32, a cell of 65 points is searched through its graph, while one of 64 has every
    // point scored.
    if (2 * ctx.B < points.size()) {
      const auto found = target_cell_search(ctx, p, j);
      gathered.insert(gathered.end(), found.begin(),
                      found.begin() + std::min<std::size_t>(ctx.q, found.size()));
    } else {
      std::vector<KeyedCandidate> scores;
      if (auto failed = reserve_or_reason(scores, points.size())) {
        return std::unexpected(LorixError::overflow(
            fmt::format("cannot allocate {} SQ8 cross-cell scores for point {}: {}", points.size(),
                        p, *failed)));
      }
      for (const auto y : points)
        scores.push_back(KeyedCandidate::of(sq8_code_key(index.sq8, p, y), y));
      std::sort(scores.begin(), scores.end());
      for (std::size_t i = 0; i < scores.size() && i < ctx.q; ++i)
        gathered.push_back(scores[i].id());
    }
  }

  std::vector<Candidate> pool;
  if (auto failed = reserve_or_reason(pool, gathered.size())) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate {} exact cross-cell rerank scores for point {}: {}",
                    gathered.size(), p, *failed)));
  }
  // Gathering ranked points by SQ8 squared Euclidean keys whatever the metric, so the configured
  // metric is now applied to the stored rows and may change the order.
  for (const auto y : gathered)
    pool.push_back({y, metric_distance(config.metric, store.row(p), store.row(y))});
  // Being stable, the sort leaves equal distances in gathering order: by target cell, then by SQ8
  // key within the cell.
  std::stable_sort(pool.begin(), pool.end(), [](const Candidate& a, const Candidate& b) {
    return distance_key(a.distance) < distance_key(b.distance);
  });
  if (pool.size() > ctx.E) pool.resize(ctx.E);

  const std::uint64_t g = std::min<std::uint64_t>(config.m_greedy, pool.size());
  std::vector<std::uint8_t> alive(pool.size(), 1);
  CoveredSet covered;
  std::vector<std::uint32_t> chosen;
  chosen.reserve(g);
  while (chosen.size() < g) {
    std::optional<std::size_t> best;
    float best_score = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!alive[i]) continue;
      // The gain is the number of covering subsets for which this point shows a combination of
      // codes that no chosen point has shown.
      std::uint64_t gain = 0;
      for (const auto& subset : ctx.covering) {
        if (!covered.contains(projection_key(store, subset, pool[i].id))) ++gain;
      }
      const float d = pool[i].distance;
      // With alpha = 1, a gain of 3 at distance 2 scores about 1.5, while a gain of 1 at distance
      // 0.5 scores about 2 and wins. The added 0.001 lets distance still rank candidates whose
      // gain is zero. A zero distance uses the bare gain, which avoids dividing by zero.
      const float score = (config.alpha != 0.0f && d != 0.0f)
                              ? (static_cast<float>(gain) + 0.001f) / powf(d, config.alpha)
                              : static_cast<float>(gain);
      // The comparison is strict, so a tie goes to the earlier candidate in the pool, which is
      // never the farther one.
      if (score > best_score) {
        best_score = score;
        best = i;
      }
    }
    // g does not exceed the pool size, so a live candidate always remains; `best` stays empty only
    // if no score compares above minus infinity, as with NaN.
    if (!best) break;
    alive[*best] = 0;
    chosen.push_back(pool[*best].id);
    for (const auto& subset : ctx.covering)
      covered.insert(projection_key(store, subset, pool[*best].id));
  }
  return chosen;
}

}  // namespace

// Sums squared code differences, each scaled by its dimension: scale 0.5 with codes 10 and 4 adds
// 9. Codes are widened to double before subtracting so that the difference keeps its sign, and the
// sum is narrowed once at the end. With no dimensions the sum would remain -0.0, which total order
// places apart from +0.0, so that case is set explicitly.
std::uint32_t sq8_code_key(const Sq8Quantizer& sq8, std::uint32_t a, std::uint32_t b) {
  const auto* ca = sq8.point_codes(a);
  const auto* cb = sq8.point_codes(b);
  double sum = -0.0;
  for (std::uint64_t i = 0; i < sq8.dim; ++i) {
    const double term = static_cast<double>(sq8.scales[i]) *
                        (static_cast<double>(ca[i]) - static_cast<double>(cb[i]));
    sum += term * term;
  }
  return distance_key(sq8.dim == 0 ? 0.0f : static_cast<float>(sum));
}

// Needs at least two medoids: N - 1 would wrap for none, and a single cell has no other to target.
LorixResult<TargetTable> build_target_table(const std::vector<std::uint32_t>& medoids,
                                            const Sq8Quantizer& sq8, const LorixConfig& config,
                                            std::uint64_t E) {
  const std::uint64_t N = medoids.size();
  TargetTable table;
  // With E = 32, m_greedy = 2 and 10 cells this gives 4: the floor of 4 raises m_greedy, and
  // neither E nor the 9 other cells lowers it.
  const std::uint64_t T = std::min({E, std::max<std::uint64_t>(config.m_greedy, 4), N - 1});
  table.per_cell = T;
  const bool exhaustive =
      config.cross_cell_exact_ranking_limit != 0 && N <= config.cross_cell_exact_ranking_limit;
  // C is the number of cells scored per row. Above the exact-ranking limit, or when that limit is
  // 0, it is a sample of at least 4 * T cells where that many exist.
  const std::uint64_t C = exhaustive ? N - 1 : std::min(std::max(E, 4 * T), N - 1);
  std::uint64_t entries = 0;
  if (__builtin_mul_overflow(N, T, &entries)) {
    return std::unexpected(LorixError::overflow("cross-cell target table length overflowed usize"));
  }
  if (auto failed = reserve_or_reason(table.cells, entries)) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate {} cross-cell target identifiers: {}", entries, *failed)));
  }
  table.cells.assign(entries, 0);
  std::atomic<bool> scratch_failed{false};
  tbb::parallel_for(std::uint64_t{0}, N, [&](std::uint64_t r) {
    std::vector<KeyedCandidate> scratch;
    // A failed reservation only raises the flag; the error is returned after all tasks have
    // joined.
    if (reserve_or_reason(scratch, C)) {
      scratch_failed.store(true);
      return;
    }
    auto add = [&](std::uint64_t j) {
      scratch.push_back(KeyedCandidate::of(sq8_code_key(sq8, medoids[r], medoids[j]),
                                           static_cast<std::uint32_t>(j)));
    };
    if (exhaustive) {
      for (std::uint64_t j = 0; j < N; ++j) {
        if (j != r) add(j);
      }
    } else {
      // Splits the N - 1 other cells into C consecutive intervals and draws one from each. With N
      // = 11 and C = 4 the bounds are 0, 2, 5, 7, 10. As C is at most N - 1, no interval is empty,
      // so the remainder is defined and no cell is drawn twice.
      for (std::uint64_t i = 0; i < C; ++i) {
        const auto lo = static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * (N - 1) / C);
        const auto hi =
            static_cast<std::uint64_t>(static_cast<unsigned __int128>(i + 1) * (N - 1) / C);
        // The draw depends only on the seed, the row and the interval, never on which thread runs
        // it.
        const std::uint64_t state = config.seed + (((r << 32) ^ kCrossSalt) ^ i) + kGoldenGamma;
        std::uint64_t j = lo + splitmix64_mix(state) % (hi - lo);
        // Draws number the cells with r left out, so those from r upward move by one: for r = 3, a
        // draw of 3 means cell 4.
        if (j >= r) ++j;
        add(j);
      }
    }
    if (scratch.size() > T) {
      std::nth_element(scratch.begin(), scratch.begin() + T, scratch.end());
      scratch.resize(T);
    }
    std::sort(scratch.begin(), scratch.end());
    // At least T cells were scored, so all T slots of the row are filled, nearest first. Each task
    // writes only its own row.
    for (std::uint64_t t = 0; t < scratch.size(); ++t) table.cells[r * T + t] = scratch[t].id();
  });
  if (scratch_failed.load()) {
    return std::unexpected(LorixError::overflow(
        fmt::format("cannot allocate a {}-cell cross-ranking scratch buffer", C)));
  }
  return table;
}

LorixStatus add_cross_cell_edges(const LorixIndex& index, const CsrGraph& local,
                                 GraphBuilder& builder) {
  const auto& config = index.config;
  const auto& cells = index.tree.cells;
  if (config.m_greedy == 0 || cells.size() < 2) return {};
  const std::uint64_t k = index.tree.attribute_count;
  const std::uint64_t s = std::min(config.covering_strength, k);
  auto count = covering_subset_count(config.covering_strength, k);
  if (!count) return std::unexpected(count.error());
  auto covering = covering_subsets(k, s, *count);
  if (!covering) return std::unexpected(covering.error());
  const std::uint64_t n = index.points.n;
  const std::uint64_t E = std::min(n, config.beam_width);
  auto targets = build_target_table(index.medoids, index.sq8, config, E);
  if (!targets) return std::unexpected(targets.error());
  const std::uint64_t T = targets->per_cell;
  // Rounds up so that the T cells together can supply E candidates: E = 64 and T = 5 give 13.
  const std::uint64_t q = (E + T - 1) / T;
  // Since q never exceeds E, B is at least q, and a search can return all the points wanted from a
  // cell.
  const std::uint64_t B = std::min(E, std::max(config.m_local, q));
  const CrossCellContext ctx{index, local, *targets, *covering, q, B, E};

  // Each point has its own slot, so tasks store their choices without a lock.
  std::vector<std::vector<std::uint32_t>> chosen(n);
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::optional<LorixError> first_error;
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 64), [&](const auto& range) {
    for (std::uint64_t p = range.begin(); p != range.end(); ++p) {
      if (stop.load(std::memory_order_relaxed)) return;
      auto picked = select_cross_cell_neighbors(ctx, static_cast<std::uint32_t>(p));
      if (!picked) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = picked.error();
        stop.store(true);
        return;
      }
      chosen[p] = std::move(*picked);
    }
  });
  if (first_error) return std::unexpected(*first_error);
  // The builder is shared, so edges are added here on one thread after the join, and the first
  // failure is passed on.
  for (std::uint64_t p = 0; p < n; ++p) {
    for (const auto x : chosen[p]) {
      if (auto ok = builder.add_directed(static_cast<std::uint32_t>(p), x); !ok) return ok;
    }
  }
  return {};
}

}  // namespace keldorn::lorix_ann
