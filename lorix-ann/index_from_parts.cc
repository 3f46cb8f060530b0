/*
 * Puts an index back together from its stored parts and refuses parts that contradict each other.
 * The configuration is not read from the parts but taken from the defaults for the metric, and it
 * decides whether the index must be scan-only or carry a graph. Codes are compared with ones
 * computed afresh from the points, while norms and support masks are simply rebuilt. Shapes and
 * lengths are checked before the loops that index by them, and the graph is checked last, on the
 * assembled index.
 */
#include "lorix-ann/index_from_parts.h"

#include <fmt/format.h>

#include <algorithm>

#include "lorix-ann/build_index.h"

namespace keldorn::lorix_ann {

namespace {

LorixError format_error(std::string text) {
  return LorixError::invalid_format(std::move(text));
}

// A row must be strictly increasing, which rules out repeats and lets searches cut it by binary
// search. On an unsorted row the self-edge lookup may miss, but the order check below then rejects
// the row anyway.
LorixStatus check_graph_adjacency(const CsrGraph& graph) {
  for (std::uint64_t i = 0; i < graph.node_count; ++i) {
    const auto row = graph.row(i);
    if (std::binary_search(row.begin(), row.end(), static_cast<std::uint32_t>(i))) {
      return std::unexpected(
          format_error(fmt::format("graph contains a self-edge at point {}", i)));
    }
    for (std::size_t j = 1; j < row.size(); ++j) {
      if (row[j] <= row[j - 1]) {
        return std::unexpected(format_error(
            fmt::format("graph neighbors for point {} must be strictly increasing", i)));
      }
    }
  }
  return {};
}

// Checks what the search inside a cell depends on: contiguous ids, and a medoid from which every
// point of the cell can be reached without leaving it. A point out of reach could never be found
// by that search. Rows must already be known to be sorted, so check_graph_adjacency runs first.
LorixStatus check_local_graphs(const LorixIndex& index, bool graph_form) {
  const auto& cells = index.tree.cells;
  for (std::uint64_t c = 0; c < cells.size(); ++c) {
    const auto& points = cells[c].points;
    for (std::size_t i = 1; i < points.size(); ++i) {
      // For a cell {7, 8, 10} the third id should be 7 + 2 = 9, so the cell is rejected. This
      // applies to scan-only indexes too, as it comes before the graph_form test.
      if (points[i] != points[0] + i) {
        return std::unexpected(format_error(fmt::format(
            "partition cell {} point IDs must form one contiguous range for local graph slicing",
            c)));
      }
    }
  }
  if (!graph_form) return {};
  // One array serves all cells, because each walk stays within its own id range and the caller has
  // checked that no point belongs to two cells.
  std::vector<std::uint8_t> reached(index.graph.node_count, 0);
  std::vector<std::uint32_t> stack;
  for (std::uint64_t c = 0; c < cells.size(); ++c) {
    const auto& points = cells[c].points;
    if (points.empty()) {
      return std::unexpected(
          format_error(fmt::format("partition cell {} is empty during local graph validation", c)));
    }
    const std::uint32_t first = points.front();
    const std::uint32_t last = points.back();
    const std::uint32_t m = index.medoids[c];
    std::uint64_t count = 1;
    reached[m] = 1;
    stack.assign(1, m);
    while (!stack.empty()) {
      const std::uint32_t x = stack.back();
      stack.pop_back();
      const auto row = index.graph.row(x);
      const auto lo = std::lower_bound(row.begin(), row.end(), first);
      const auto hi = std::upper_bound(lo, row.end(), last);
      for (auto it = lo; it != hi; ++it) {
        if (!reached[*it]) {
          reached[*it] = 1;
          ++count;
          stack.push_back(*it);
        }
      }
    }
    if (count != points.size()) {
      return std::unexpected(format_error(fmt::format(
          "local graph reaches {} of {} points in partition cell {}", count, points.size(), c)));
    }
  }
  return {};
}

}  // namespace

LorixResult<RebuiltIndex> index_from_parts(SegmentParts parts, VectorData vectors) {
  // The vectors come in as a separate argument, so whatever the parts still hold is released
  // before the store is built.
  parts.vectors = VectorData{};
  auto fail = [](std::string text) { return std::unexpected(format_error(std::move(text))); };
  // The range is checked on the raw code, before it is cast to the enum and used to choose a
  // configuration.
  if (parts.metric > static_cast<std::uint8_t>(LorixMetric::Cosine)) {
    return fail(fmt::format("metric code {} is not 0 (l2), 1 (inner) or 2 (cosine)", parts.metric));
  }

  auto store =
      point_store_from_parts(std::move(vectors), parts.dim, std::move(parts.attribute_columns));
  if (!store) return std::unexpected(store.error());
  const std::uint64_t n = store->n;
  const std::uint64_t k = store->attribute_count();
  const std::uint64_t dim = store->dim;
  const auto metric = static_cast<LorixMetric>(parts.metric);
  const LorixConfig config = default_config(metric);
  if (auto ok = validate_config(config); !ok) return std::unexpected(ok.error());
  if (n == 0) return fail("a LORIX index cannot contain zero points");
  if (parts.tree.attribute_count != k) {
    return fail(
        fmt::format("partition attribute count {} does not match point-store attribute count {}",
                    parts.tree.attribute_count, k));
  }
  if (parts.tree.cells.empty())
    return fail("a nonempty LORIX index must contain at least one partition cell");
  if (parts.graph.node_count != n) {
    return fail(
        fmt::format("graph node count {} must equal point count {}", parts.graph.node_count, n));
  }
  const bool scan_only = is_scan_only(config, n);
  // A scan-only index has no SQ8 codes at all, while the dimension must match in both forms.
  const std::uint64_t expected_codes = scan_only ? 0 : n;
  if (parts.sq8.dim != dim || parts.sq8.point_count() != expected_codes) {
    return fail(fmt::format(
        "SQ8 shape ({}, {}) must have dimension {} and {} point codes for this configuration",
        parts.sq8.point_count(), parts.sq8.dim, dim, expected_codes));
  }
  if (parts.binary.signs.size() != dim) {
    return fail(fmt::format("binary-code dimension {} must equal point-store dimension {}",
                            parts.binary.signs.size(), dim));
  }
  if (parts.binary.point_count() != 0) {
    return fail(fmt::format("binary-code point count {} must equal {} for this configuration",
                            parts.binary.point_count(), 0));
  }
  auto norms = build_cosine_norms(*store, metric);
  if (!norms) return std::unexpected(norms.error());

  if (scan_only) {
    auto expected = empty_sq8(dim);
    if (!expected) return std::unexpected(expected.error());
    // Even with no codes stored, the metadata must equal that of a freshly made empty set.
    if (!same_sq8(*expected, parts.sq8)) {
      return fail("SQ8 codes or metadata do not match the persisted point store");
    }
  } else if (!same_sq8(train_sq8(*store), parts.sq8)) {
    return fail("SQ8 codes or metadata do not match the persisted point store");
  }
  {
    auto expected = empty_binary_codes(dim);
    if (!expected) return std::unexpected(expected.error());
    if (!same_binary_codes(*expected, parts.binary)) {
      return fail("binary codes or transform metadata do not match the persisted point store");
    }
  }
  const auto& cells = parts.tree.cells;
  if (parts.medoids.size() != cells.size()) {
    return fail(fmt::format("medoid count {} must equal partition cell count {}",
                            parts.medoids.size(), cells.size()));
  }
  if (parts.global_medoid >= n) {
    return fail(
        fmt::format("global medoid {} is out of range for {} points", parts.global_medoid, n));
  }
  // Both lengths are settled here because the loops below index these arrays by point.
  if (parts.point_cell.size() != n || parts.original_ids.size() != n) {
    return fail(fmt::format("point-cell/original-id lengths ({}/{}) must both equal point count {}",
                            parts.point_cell.size(), parts.original_ids.size(), n));
  }
  {
    std::vector<std::uint8_t> seen(n, 0);
    for (std::uint64_t j = 0; j < n; ++j) {
      const auto v = parts.original_ids[j];
      // n values, each below n and none repeated, must form a permutation. For n 3, {2, 0, 2}
      // fails at internal point 2. The range test comes first so that `seen` is not read out of
      // bounds.
      if (v >= n || seen[v]) {
        return fail(fmt::format(
            "original_ids must be a permutation of 0..{}; invalid value {} at internal point {}", n,
            v, j));
      }
      seen[v] = 1;
    }
  }
  for (std::uint64_t c = 0; c < cells.size(); ++c) {
    const auto& points = cells[c].points;
    const auto m = parts.medoids[c];
    // An empty cell fails here as well, since no medoid can be found in it, so points.front()
    // below has a point to read.
    if (!std::binary_search(points.begin(), points.end(), m)) {
      return fail(fmt::format("medoid {} does not belong to partition cell {}", m, c));
    }
    if (scan_only && m != points.front()) {
      return fail(fmt::format(
          "scan-only medoid for partition cell {} must be its deterministic first point {}", c,
          points.front()));
    }
    for (const auto p : points) {
      // point_cell holds one cell per point, so this also rejects a point listed in two cells.
      if (parts.point_cell[p] != c) {
        return fail(fmt::format("point_cell maps point {} to cell {}, expected {}", p,
                                parts.point_cell[p], c));
      }
      for (std::uint64_t a = 0; a < cells[c].tuple.size(); ++a) {
        if (store->columns[a][p] != cells[c].tuple[a]) {
          return fail(
              fmt::format("point {} attribute {} does not match partition cell {}", p, a, c));
        }
      }
    }
  }
  // Every index rebuilt here has only edges within cells, so no walk starts from the global medoid
  // and 0 is the one accepted value.
  if (parts.global_medoid != 0) {
    return fail("an index without global graph traversal must use deterministic global_medoid 0");
  }

  RebuiltIndex out;
  auto& index = out.index;
  index.points = std::move(*store);
  // `cells` refers into parts.tree, so it must not be used after this move.
  index.tree = std::move(parts.tree);
  index.graph = std::move(parts.graph);
  index.medoids = std::move(parts.medoids);
  index.point_cell = std::move(parts.point_cell);
  index.original_ids = std::move(parts.original_ids);
  index.sq8 = std::move(parts.sq8);
  index.binary = std::move(parts.binary);
  index.cosine_norms = std::move(*norms);
  // The masks are built from index.points, so the store has to be moved in first.
  index.support = build_support_masks(index.points, metric);
  index.config = config;
  index.global_medoid = 0;

  // The adjacency check has to precede the local graph check, which cuts rows by binary search. A
  // failure here discards the half-finished result with the error.
  if (auto ok = check_graph_adjacency(index.graph); !ok) return std::unexpected(ok.error());
  if (auto ok = check_local_graphs(index, !scan_only); !ok) return std::unexpected(ok.error());
  for (std::uint64_t i = 0; i < n; ++i) {
    for (const auto j : index.graph.row(i)) {
      // For a scan-only index the first edge found is enough to fail; otherwise both ends of every
      // edge must lie in the same cell.
      if (scan_only) return fail("an exact/scan-only index must not persist unused graph edges");
      if (index.point_cell[i] != index.point_cell[j]) {
        return fail(fmt::format("local-only graph edge {}->{} crosses partition cells", i, j));
      }
    }
  }
  // The row ids and bookkeeping are handed on as they came; none of the checks above depends on
  // them.
  out.external_row_ids = std::move(parts.external_row_ids);
  out.bookkeeping = parts.bookkeeping;
  out.dim = parts.dim;
  out.metric = parts.metric;
  return out;
}

}  // namespace keldorn::lorix_ann
