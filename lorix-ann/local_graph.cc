#include "lorix-ann/local_graph.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <numeric>
#include <queue>

#include "lorix-ann/candidate.h"
#include "lorix-ann/cell_distances.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/robust_prune.h"
#include "lorix-ann/seeded_generator.h"
#include "lorix-ann/wiped_buffer.h"

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t kLocalSalt = 0x4C4F43414C000000ULL;  // "LOCAL"

// What one greedy search knows of a point. A point evicted from the results and met
// again needs its distance again: the search keeps every distance it computes, so a
// point's distance is computed once per search. Flags and distance sit together, so a
// neighbour's check reads one place.
struct PointMark {
  static constexpr std::uint8_t kVisited = 1;
  static constexpr std::uint8_t kInList = 2;
  static constexpr std::uint8_t kMeasured = 4;
  float distance = 0.0f;  // valid when measured
  std::uint8_t flags = 0;

  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

// The marks, work lists and distances of one greedy search; one per thread of a cell.
struct SearchScratch {
  explicit SearchScratch(std::uint64_t size) : marks(size) {}
  WipedVector<PointMark> marks;
  std::vector<std::uint64_t> touched;
  std::vector<std::uint64_t> fresh;
  std::vector<float> fresh_distances;
};

// Working state of one cell's Vamana construction, in cell-local positions.
class CellGraph {
 public:
  CellGraph(const PartitionCell& cell, const PointStore& store, const LorixConfig& config)
      : distances_(store, cell.points, config.metric),
        size_(cell.points.size()),
        adjacency_(size_),
        scratch_([size = size_] { return SearchScratch(size); }) {}

  // Expanded points of a greedy search for p's vector from m, in expansion order. Reads
  // the adjacency only, so searches of one batch run side by side.
  std::vector<std::uint64_t> greedy_search(std::uint64_t p, std::uint64_t m,
                                           std::uint64_t L) const {
    SearchScratch& w = scratch_.local();
    // Only the marks the previous search set are cleared, so a search costs what it visits.
    for (const auto t : w.touched) w.marks[t].flags = 0;
    w.touched.clear();
    auto& marks = w.marks;
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> candidates;
    std::priority_queue<std::uint64_t> results;
    auto pack = [](std::uint32_t k, std::uint64_t pos) { return (std::uint64_t{k} << 32) | pos; };
    marks[m] = {distances_.between(p, m), PointMark::kMeasured | PointMark::kInList};
    w.touched.push_back(m);
    const auto start = pack(distance_key(marks[m].distance), m);
    candidates.push(start);
    results.push(start);
    std::vector<std::uint64_t> expanded;
    while (!candidates.empty()) {
      const std::uint64_t g = candidates.top() & 0xFFFFFFFFu;
      candidates.pop();
      if (!marks[g].has(PointMark::kInList) || marks[g].has(PointMark::kVisited)) continue;
      marks[g].flags |= PointMark::kVisited;
      expanded.push_back(g);
      // The distances of the neighbours never measured before are computed together. A
      // neighbour evicted from the results, before or while g's list is walked, is new
      // again and takes its kept distance, as a walk one neighbour at a time would find.
      w.fresh.clear();
      for (const auto h : adjacency_[g]) {
        if (marks[h].flags == 0) w.fresh.push_back(h);
      }
      w.fresh_distances.resize(w.fresh.size());
      distances_.from(p, w.fresh, w.fresh_distances.data());
      for (std::size_t i = 0; i < w.fresh.size(); ++i) {
        marks[w.fresh[i]] = {w.fresh_distances[i], PointMark::kMeasured};
        w.touched.push_back(w.fresh[i]);
      }
      for (const auto h : adjacency_[g]) {
        if (marks[h].has(PointMark::kVisited | PointMark::kInList)) continue;
        const auto entry = pack(distance_key(marks[h].distance), h);
        // An entry behind a full list's worst would be evicted at once; it enters neither
        // heap, which leaves the walk as it was.
        if (results.size() >= L && entry > results.top()) continue;
        // Every point put in the list is measured, so `touched` already holds it.
        marks[h].flags |= PointMark::kInList;
        candidates.push(entry);
        results.push(entry);
        if (results.size() > L) {
          marks[results.top() & 0xFFFFFFFFu].flags &= ~PointMark::kInList;
          results.pop();
        }
      }
    }
    return expanded;
  }

  // p's new neighbour list: the pruned search result with its current neighbours.
  std::vector<std::uint64_t> rewired(std::uint64_t p, std::uint64_t m, std::uint64_t L, float alpha,
                                     std::uint64_t R) const {
    auto candidates = greedy_search(p, m, L);
    for (const auto existing : adjacency_[p]) {
      if (std::find(candidates.begin(), candidates.end(), existing) == candidates.end()) {
        candidates.push_back(existing);
      }
    }
    return prune(p, candidates, alpha, R);
  }

  std::vector<std::uint64_t> prune(std::uint64_t p, std::span<const std::uint64_t> candidates,
                                   float alpha, std::uint64_t R) const {
    return robust_prune(distances_, p, candidates, R, alpha);
  }

  CellDistances distances_;
  std::uint64_t size_;
  std::vector<std::vector<std::uint64_t>> adjacency_;
  mutable tbb::enumerable_thread_specific<SearchScratch> scratch_;
};

// A pass takes its points in batches that double from one up to a cell's cap. The
// searches and prunes of one batch run on the pool against the graph as the batch found
// it, then the new lists and their back edges go in, in batch order; so the graph
// depends on the batch schedule alone, never on the threads. Below twice this many
// points a cell's batches hold one point each: every point sees every earlier one.
constexpr std::uint64_t kPointsPerBatchSlot = 50;

std::uint64_t batch_cap(std::uint64_t s) {
  return std::max<std::uint64_t>(1, s / kPointsPerBatchSlot);
}

void shuffle(std::vector<std::uint64_t>& order, SeededGenerator& gen) {
  for (std::uint64_t i = order.size() - 1; i >= 1; --i) {
    const std::uint64_t j = gen.uniform(i + 1);
    std::swap(order[i], order[j]);
  }
}

}  // namespace

std::vector<Edge> local_graph_edges(const PartitionCell& cell, std::uint64_t cell_index,
                                    const PointStore& store, const LorixConfig& config) {
  const auto& ids = cell.points;
  const std::uint64_t s = ids.size();
  std::vector<Edge> edges;
  if (s <= 1) return edges;
  if (s - 1 <= config.m_local) {
    edges.reserve(s * (s - 1));
    for (std::uint64_t a = 0; a < s; ++a) {
      for (std::uint64_t b = a + 1; b < s; ++b) {
        edges.emplace_back(ids[a], ids[b]);
        edges.emplace_back(ids[b], ids[a]);
      }
    }
    return edges;
  }

  const std::uint64_t R = config.m_local;
  const std::uint64_t L = std::min<std::uint64_t>(config.beam_width, s);
  auto gen = SeededGenerator::from_seed(mixed_seed(config.seed, cell_index ^ kLocalSalt));
  CellGraph graph(cell, store, config);

  for (std::uint64_t p = 0; p < s; ++p) {
    auto& list = graph.adjacency_[p];
    while (list.size() < R) {
      const std::uint64_t draw = gen.uniform(s);
      if (draw == p || std::find(list.begin(), list.end(), draw) != list.end()) continue;
      list.push_back(draw);
    }
  }

  // The cell-local position of the point nearest to the cell's centroid.
  const std::uint64_t m = static_cast<std::uint64_t>(
      std::find(ids.begin(), ids.end(), nearest_to_centroid(store, ids, config.metric)) -
      ids.begin());

  const float alphas[2] = {1.0f, config.vamana_alpha};
  const std::uint64_t cap = batch_cap(s);
  std::vector<std::uint64_t> order(s);
  std::vector<std::vector<std::uint64_t>> lists;
  std::vector<std::vector<std::uint64_t>> back_edges(s);
  std::vector<std::uint64_t> targets;
  for (const float alpha : alphas) {
    std::iota(order.begin(), order.end(), 0);
    shuffle(order, gen);
    std::uint64_t size = 1;
    for (std::uint64_t begin = 0; begin < s; begin += size, size = std::min(size * 2, cap)) {
      const auto batch =
          std::span<const std::uint64_t>(order).subspan(begin, std::min(size, s - begin));
      lists.resize(batch.size());
      auto rewire = [&](std::size_t i) { lists[i] = graph.rewired(batch[i], m, L, alpha, R); };
      if (batch.size() == 1) {
        rewire(0);
      } else {
        tbb::parallel_for(std::size_t{0}, batch.size(), rewire);
      }
      for (std::size_t i = 0; i < batch.size(); ++i)
        graph.adjacency_[batch[i]] = std::move(lists[i]);
      // Back edges: j gains every p of the batch that now lists it, in batch order.
      for (const auto p : batch) {
        for (const auto j : graph.adjacency_[p]) {
          const auto& back = graph.adjacency_[j];
          if (std::find(back.begin(), back.end(), p) != back.end()) continue;
          if (back_edges[j].empty()) targets.push_back(j);
          back_edges[j].push_back(p);
        }
      }
      auto add_back_edges = [&](std::size_t t) {
        const std::uint64_t j = targets[t];
        auto& back = graph.adjacency_[j];
        back.insert(back.end(), back_edges[j].begin(), back_edges[j].end());
        if (back.size() > R) {
          const std::vector<std::uint64_t> current = back;
          back = graph.prune(j, current, alpha, R);
        }
        back_edges[j].clear();
      };
      if (targets.size() <= 1 || batch.size() == 1) {
        for (std::size_t t = 0; t < targets.size(); ++t) add_back_edges(t);
      } else {
        tbb::parallel_for(std::size_t{0}, targets.size(), add_back_edges);
      }
      targets.clear();
    }
  }

  for (std::uint64_t a = 0; a < s; ++a) {
    for (const auto b : graph.adjacency_[a]) edges.emplace_back(ids[a], ids[b]);
  }
  for (std::uint64_t a = 0; a + 1 < s; ++a) {
    edges.emplace_back(ids[a], ids[a + 1]);
    edges.emplace_back(ids[a + 1], ids[a]);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

LorixStatus build_local_graphs(const PointStore& store, const std::vector<PartitionCell>& cells,
                               const LorixConfig& config, GraphBuilder& builder) {
  std::vector<std::vector<Edge>> per_cell(cells.size());
  tbb::parallel_for(std::size_t{0}, cells.size(), [&](std::size_t c) {
    per_cell[c] = local_graph_edges(cells[c], c, store, config);
  });
  for (auto& edges : per_cell) {
    for (const auto& [from, to] : edges) {
      if (auto ok = builder.add_directed(from, to); !ok) return ok;
    }
    std::vector<Edge>().swap(edges);
  }
  return {};
}

}  // namespace keldorn::lorix_ann
