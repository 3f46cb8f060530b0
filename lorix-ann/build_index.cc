/*
 * The points pass through a chain of stages that fill one LorixIndex, and the first error ends the
 * build and drops the partial result. Partitioning takes over the input and hands back the store
 * and cells that the later stages read. Local and global stages add their edges to one graph
 * builder, which becomes the CSR graph once both are done.
 */
#include "lorix-ann/build_index.h"

#include <fmt/format.h>

#include "lorix-ann/global_edges.h"
#include "lorix-ann/local_graph.h"

namespace keldorn::lorix_ann {

namespace {

// One code that differs from the first in its column is enough; a single point, or a store without
// columns, cannot vary.
bool attributes_vary(const PointStore& store) {
  if (store.n < 2) return false;
  for (const auto& column : store.columns) {
    for (const auto code : column) {
      if (code != column[0]) return true;
    }
  }
  return false;
}

}  // namespace

// Builds the binomial step by step: after step i, c equals C(k - s_small + i, i), so each division
// is exact. For t = 3 and k = 10 it goes 8, 36, 120. These values never shrink, so passing the
// limit early is final, and stopping there keeps the 128-bit product from overflowing. A strength
// of k or more leaves no steps and gives 1.
LorixResult<std::uint64_t> covering_subset_count(std::uint64_t strength, std::uint64_t k) {
  const std::uint64_t s = std::min(strength, k);
  const std::uint64_t s_small = std::min(s, k - s);
  unsigned __int128 c = 1;
  for (std::uint64_t i = 1; i <= s_small; ++i) {
    c = c * (k - s_small + i) / i;
    if (c > kMaxCoveringSubsets) {
      return std::unexpected(LorixError::invalid_input(fmt::format(
          "covering strength t={} over {} attributes requires more than {} subsets; lower t or "
          "reduce the attribute schema",
          s, k, kMaxCoveringSubsets)));
    }
  }
  return static_cast<std::uint64_t>(c);
}

// Takes the first point of each cell without computing distances; no cell may be empty.
std::vector<std::uint32_t> scan_only_medoids(const std::vector<PartitionCell>& cells) {
  std::vector<std::uint32_t> medoids;
  medoids.reserve(cells.size());
  for (const auto& cell : cells) medoids.push_back(cell.points.front());
  return medoids;
}

LorixResult<LorixIndex> build_index(PointStore store, const LorixConfig& config,
                                    tbb::task_arena& arena) {
  return arena.execute([&] { return build_index(std::move(store), config); });
}

LorixResult<LorixIndex> build_index(PointStore input, const LorixConfig& config) {
  const std::uint64_t n = input.n;
  const std::uint64_t k = input.attribute_count();
  // Read here because `input` is moved into the partition step further down.
  const bool vary = attributes_vary(input);
  if (n == 0) {
    return std::unexpected(LorixError::invalid_input("cannot build index from empty point store"));
  }
  if (auto ok = validate_config(config); !ok) return std::unexpected(ok.error());
  // The count itself is discarded; the call is made so that an excessive covering strength fails
  // before the costly stages. add_cross_cell_edges computes it again when it needs the number.
  if (config.m_greedy != 0 && config.metric != LorixMetric::Inner && vary &&
      n > config.exact_scan_threshold && config.sigma_high > config.sigma_low) {
    if (auto count = covering_subset_count(config.covering_strength, k); !count) {
      return std::unexpected(count.error());
    }
  }
  // Scaling precedes partitioning so that every later stage reads the scaled rows.
  if (config.metric == LorixMetric::Cosine) {
    if (auto ok = normalize_rows(input.vectors, input.dim); !ok) return std::unexpected(ok.error());
  }

  auto partitioned = partition_points(std::move(input));
  if (!partitioned) return std::unexpected(partitioned.error());

  LorixIndex index;
  index.config = config;
  index.points = std::move(partitioned->store);
  index.tree = std::move(partitioned->tree);
  index.original_ids = std::move(partitioned->original_ids);
  index.point_cell = std::move(partitioned->point_cell);
  // Bound only after the partitioned store has been moved into the index, so it refers to the
  // final rows.
  const auto& store = index.points;

  auto norms = build_cosine_norms(store, config.metric);
  if (!norms) return std::unexpected(norms.error());
  index.cosine_norms = std::move(*norms);
  index.support = build_support_masks(store, config.metric);

  if (has_sq8_codes(config, n)) {
    index.sq8 = train_sq8(store);
  } else {
    auto empty = empty_sq8(store.dim);
    if (!empty) return std::unexpected(empty.error());
    index.sq8 = std::move(*empty);
  }

  auto binary = has_binary_words(config) ? build_binary_codes(store.vectors, store.dim)
                                         : empty_binary_codes(store.dim);
  if (!binary) return std::unexpected(binary.error());
  index.binary = std::move(*binary);

  auto builder = new_graph_builder(n);
  if (!builder) return std::unexpected(builder.error());

  if (!is_scan_only(config, n)) {
    if (auto ok = build_local_graphs(store, index.tree.cells, config, *builder); !ok) {
      return std::unexpected(ok.error());
    }
    // Medoids are stored in cell order, because cross-cell selection looks them up by cell number.
    index.medoids.reserve(index.tree.cells.size());
    for (const auto& cell : index.tree.cells) {
      index.medoids.push_back(nearest_to_centroid(store, cell.points, config.metric));
    }
  } else {
    index.medoids = scan_only_medoids(index.tree.cells);
  }

  // Runs after the medoids are set, since cross-cell edges rank and enter cells through them.
  if (uses_global_traversal(config, n, index.tree.cells.size())) {
    if (auto ok = add_global_edges(index, *builder); !ok) return std::unexpected(ok.error());
    index.global_medoid = select_global_medoid(store, config.metric);
  }
  auto graph = finish_csr(std::move(*builder));
  if (!graph) return std::unexpected(graph.error());
  index.graph = std::move(*graph);
  return index;
}

}  // namespace keldorn::lorix_ann
