/*
 * Turns per-node lists of neighbour ids into the compact graph, and checks graphs that arrive as
 * ready-made arrays. Edges are appended unsorted and with repeats; sorting and deduplication wait
 * until a snapshot or finish. Both of these run the same conversion loop and differ in whether it
 * reads a scratch copy or the builder's own row. Node ids and edge offsets are held to 32 bits,
 * and a breach comes back as an error value.
 */
#include "lorix-ann/csr_graph.h"

#include <fmt/format.h>

#include <algorithm>

namespace keldorn::lorix_ann {

namespace {

constexpr std::uint64_t kU32Max = 4294967295ULL;

LorixError allocation_error(const char* what, const std::exception& e) {
  return LorixError::overflow(fmt::format("cannot allocate {}: {}", what, allocation_reason(e)));
}

// Leaves the row strictly increasing, so {5, 2, 5} becomes {2, 5}. Short rows use an insertion
// sort, longer ones std::sort; the result is the same.
void sort_row(std::vector<std::uint32_t>& row) {
  if (row.size() <= 20) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      const std::uint32_t v = row[i];
      std::size_t j = i;
      for (; j > 0 && row[j - 1] > v; --j) row[j] = row[j - 1];
      row[j] = v;
    }
  } else {
    std::sort(row.begin(), row.end());
  }
  // std::unique drops adjacent repeats only, so this has to follow the sort.
  row.erase(std::unique(row.begin(), row.end()), row.end());
}

// Shared by snapshot and finish: `take_row` yields the sorted, deduplicated row i.
template <typename TakeRow>
LorixResult<CsrGraph> convert(std::uint64_t n, TakeRow&& take_row) {
  // n may equal the limit: the largest id is then n - 1, which still fits in 32 bits.
  if (n > kU32Max) {
    return std::unexpected(
        LorixError::overflow("graph node count exceeds the u32 identifier space"));
  }
  CsrGraph graph;
  graph.node_count = n;
  try {
    graph.offsets.reserve(n + 1);
  } catch (const std::exception& e) {
    return std::unexpected(allocation_error("graph offsets", e));
  }
  // The leading zero lets row i span offsets[i] to offsets[i + 1]. Rows of 2, 0 and 3 ids give 0,
  // 2, 2, 5; an empty row repeats the offset before it.
  graph.offsets.push_back(0);
  std::uint64_t total = 0;
  std::uint64_t processed = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    // The pointer may refer to a buffer that the next take_row call overwrites, so the row is
    // checked and copied within this pass.
    auto row = take_row(i);
    if (!row) return std::unexpected(row.error());
    for (const auto id : **row) {
      if (id >= n) {
        return std::unexpected(LorixError::invalid_input(
            fmt::format("graph node {} has out-of-range neighbor {} for {} nodes", i, id, n)));
      }
    }
    try {
      graph.neighbors.insert(graph.neighbors.end(), (*row)->begin(), (*row)->end());
    } catch (const std::exception& e) {
      return std::unexpected(allocation_error("graph neighbors", e));
    }
    total += (*row)->size();
    // The total is kept in 64 bits so that this test sees the true sum before the cast below
    // narrows it.
    if (total > kU32Max) {
      return std::unexpected(
          LorixError::overflow("graph edge count exceeds the u32 CSR offset space"));
    }
    graph.offsets.push_back(static_cast<std::uint32_t>(total));
    ++processed;
  }
  if (processed != n) {
    return std::unexpected(LorixError::invalid_format(
        fmt::format("graph builder produced {} rows; expected {}", processed, n)));
  }
  return graph;
}

}  // namespace

LorixResult<GraphBuilder> GraphBuilder::create(std::uint64_t n) {
  if (n > kU32Max) {
    return std::unexpected(
        LorixError::overflow("graph node count exceeds the u32 identifier space"));
  }
  GraphBuilder builder;
  try {
    builder.rows_.resize(n);
  } catch (const std::exception& e) {
    return std::unexpected(allocation_error("graph builder", e));
  }
  return builder;
}

LorixStatus GraphBuilder::check_node(std::uint32_t node) const {
  if (node >= rows_.size()) {
    return std::unexpected(LorixError::invalid_input(
        fmt::format("graph node {} is outside the builder's {}-node range", node, rows_.size())));
  }
  return {};
}

LorixStatus GraphBuilder::add_directed(std::uint32_t from, std::uint32_t to) {
  // Self-edges and repeated edges are accepted; repeats vanish when the row is sorted.
  if (auto ok = check_node(from); !ok) return ok;
  if (auto ok = check_node(to); !ok) return ok;
  rows_[from].push_back(to);
  return {};
}

LorixStatus GraphBuilder::add_undirected(std::uint32_t a, std::uint32_t b) {
  // Both ends are checked before either row changes, so a bad id cannot leave half an edge behind.
  if (auto ok = check_node(a); !ok) return ok;
  if (auto ok = check_node(b); !ok) return ok;
  rows_[a].push_back(b);
  rows_[b].push_back(a);
  return {};
}

LorixResult<CsrGraph> GraphBuilder::snapshot_csr() const {
  // One buffer serves all rows in turn, which keeps the builder const and the extra memory near
  // the size of the longest row.
  std::vector<std::uint32_t> copy;
  return convert(rows_.size(), [&](std::uint64_t i) -> LorixResult<std::vector<std::uint32_t>*> {
    try {
      copy.assign(rows_[i].begin(), rows_[i].end());
    } catch (const std::exception& e) {
      return std::unexpected(allocation_error("graph snapshot row", e));
    }
    sort_row(copy);
    return &copy;
  });
}

LorixResult<CsrGraph> GraphBuilder::finish_csr(GraphBuilder builder) {
  auto& rows = builder.rows_;
  auto graph =
      convert(rows.size(), [&](std::uint64_t i) -> LorixResult<std::vector<std::uint32_t>*> {
        // The builder was taken by value, so its rows can be sorted in place without a copy.
        sort_row(rows[i]);
        return &rows[i];
      });
  // Each row can go as soon as it is copied; the builder is released here in one piece.
  rows.clear();
  return graph;
}

LorixResult<CsrGraph> csr_from_parts(std::vector<std::uint32_t> offsets,
                                     std::vector<std::uint32_t> neighbors, std::uint64_t n) {
  auto format_error = [](std::string text) {
    return std::unexpected(LorixError::invalid_format(std::move(text)));
  };
  if (n > kU32Max) {
    return std::unexpected(
        LorixError::overflow("graph node count exceeds the u32 identifier space"));
  }
  // Makes the later reads of offsets[0], offsets[i + 1] and offsets[n] valid. An empty graph still
  // needs one offset.
  if (offsets.size() != n + 1) {
    return format_error(fmt::format("graph has {} offsets; expected {}", offsets.size(), n + 1));
  }
  if (neighbors.size() > kU32Max) {
    return std::unexpected(
        LorixError::overflow("graph edge count exceeds the u32 CSR offset space"));
  }
  if (offsets[0] != 0) return format_error("graph offsets must start at zero");
  for (std::uint64_t i = 0; i < n; ++i) {
    // With three neighbours, offsets {0, 3, 2} fail at node 1, because 2 is less than 3. Passing
    // means that no row runs backwards or past the storage.
    if (offsets[i + 1] < offsets[i] || offsets[i + 1] > neighbors.size()) {
      return format_error(
          fmt::format("graph offsets at node {} are not monotone and within neighbor storage", i));
    }
  }
  // A smaller final offset would leave trailing neighbours that belong to no row.
  if (offsets[n] != neighbors.size()) {
    return format_error(
        fmt::format("graph final offset must equal neighbor count {}", neighbors.size()));
  }
  for (const auto v : neighbors) {
    if (v >= n) {
      return format_error(
          fmt::format("graph contains out-of-range neighbor {} for {} nodes", v, n));
    }
  }
  CsrGraph graph;
  graph.offsets = std::move(offsets);
  graph.neighbors = std::move(neighbors);
  graph.node_count = n;
  return graph;
}

}  // namespace keldorn::lorix_ann
