#include "lorix-ann/local_graph.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <numeric>
#include <queue>

#include "lorix-ann/candidate.h"
#include "lorix-ann/cell_distances.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/robust_prune.h"
#include "lorix-ann/seeded_generator.h"

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t kLocalSalt = 0x4C4F43414C000000ULL;  // "LOCAL"

// Working state of one cell's Vamana construction, in cell-local positions.
class CellGraph {
 public:
  CellGraph(const PartitionCell& cell, const PointStore& store, const LorixConfig& config)
      : distances_(store, cell.points, config.metric),
        size_(cell.points.size()),
        adjacency_(size_),
        visited_(size_, 0),
        in_list_(size_, 0) {}

  // Expanded points of a greedy search for p's vector from m, in expansion order.
  std::vector<std::uint64_t> greedy_search(std::uint64_t p, std::uint64_t m, std::uint64_t L) {
    // Only the flags the previous search set are cleared, so a search costs what it visits.
    for (const auto t : touched_) visited_[t] = in_list_[t] = 0;
    touched_.clear();
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> candidates;
    std::priority_queue<std::uint64_t> results;
    auto pack = [](std::uint32_t k, std::uint64_t pos) { return (std::uint64_t{k} << 32) | pos; };
    const auto start = pack(distance_key(distances_.between(p, m)), m);
    candidates.push(start);
    results.push(start);
    in_list_[m] = 1;
    touched_.push_back(m);
    std::vector<std::uint64_t> expanded;
    while (!candidates.empty()) {
      const std::uint64_t g = candidates.top() & 0xFFFFFFFFu;
      candidates.pop();
      if (!in_list_[g] || visited_[g]) continue;
      visited_[g] = 1;
      expanded.push_back(g);
      // The distances of the neighbours that are new when g is expanded are computed
      // together; a neighbour evicted from the results while g's list is walked becomes
      // new again and gets its distance then, as in a walk one neighbour at a time.
      fresh_.clear();
      for (const auto h : adjacency_[g]) {
        if (!visited_[h] && !in_list_[h]) fresh_.push_back(h);
      }
      fresh_distances_.resize(fresh_.size());
      distances_.from(p, fresh_, fresh_distances_.data());
      std::size_t next_fresh = 0;
      for (const auto h : adjacency_[g]) {
        if (visited_[h] || in_list_[h]) continue;
        const bool computed = next_fresh < fresh_.size() && fresh_[next_fresh] == h;
        const float distance = computed ? fresh_distances_[next_fresh++] : distances_.between(p, h);
        const auto entry = pack(distance_key(distance), h);
        in_list_[h] = 1;
        touched_.push_back(h);
        candidates.push(entry);
        results.push(entry);
        if (results.size() > L) {
          in_list_[results.top() & 0xFFFFFFFFu] = 0;
          results.pop();
        }
      }
    }
    return expanded;
  }

  std::vector<std::uint64_t> prune(std::uint64_t p, std::span<const std::uint64_t> candidates,
                                   float alpha, std::uint64_t R) const {
    return robust_prune(distances_, p, candidates, R, alpha);
  }

  CellDistances distances_;
  std::uint64_t size_;
  std::vector<std::vector<std::uint64_t>> adjacency_;
  std::vector<std::uint8_t> visited_;
  std::vector<std::uint8_t> in_list_;
  std::vector<std::uint64_t> touched_;
  std::vector<std::uint64_t> fresh_;
  std::vector<float> fresh_distances_;
};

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
  std::vector<std::uint64_t> order(s);
  for (const float alpha : alphas) {
    std::iota(order.begin(), order.end(), 0);
    shuffle(order, gen);
    for (const auto p : order) {
      auto candidates = graph.greedy_search(p, m, L);
      for (const auto existing : graph.adjacency_[p]) {
        if (std::find(candidates.begin(), candidates.end(), existing) == candidates.end()) {
          candidates.push_back(existing);
        }
      }
      graph.adjacency_[p] = graph.prune(p, candidates, alpha, R);
      for (const auto j : graph.adjacency_[p]) {
        auto& back = graph.adjacency_[j];
        if (std::find(back.begin(), back.end(), p) == back.end()) {
          back.push_back(p);
          if (back.size() > R) {
            const std::vector<std::uint64_t> current = back;
            back = graph.prune(j, current, alpha, R);
          }
        }
      }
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
