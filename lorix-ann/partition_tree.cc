/*
 * Groups points by their full attribute tuple and renumbers them so that each group occupies one
 * contiguous id range. A build goes through partition_points, while persisted cells go through
 * partition_tree_from_parts, which checks the same numbering instead of creating it. Both end in
 * build_cells_by_value, whose per-attribute maps collect_matching_cells then reads to answer
 * filters. Cells are referred to by their index in the cell vector, so reordering that vector
 * would invalidate the maps and the point_cell entries.
 */
#include "lorix-ann/partition_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace keldorn::lorix_ann {

namespace {

// Hash for the duplicate check in partition_tree_from_parts. The multiply after each XOR makes the
// position of a code matter, and the length is mixed into the seed. A collision costs only time,
// because the set still compares whole tuples.
struct TupleHash {
  std::size_t operator()(const std::vector<std::uint32_t>& t) const {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ t.size();
    for (const auto v : t) h = (h ^ v) * 0x100000001B3ULL;
    return static_cast<std::size_t>(h);
  }
};

// Attributes with equal counts keep their original order through the stable sort: counts {3, 7, 3}
// give the order {1, 0, 2}.
std::vector<std::uint64_t> split_order_of(const std::vector<AttributeColumn>& columns) {
  std::vector<std::uint64_t> counts(columns.size());
  for (std::uint64_t a = 0; a < columns.size(); ++a) counts[a] = distinct_count(columns, a);
  std::vector<std::uint64_t> order(columns.size());
  for (std::uint64_t a = 0; a < order.size(); ++a) order[a] = a;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t x, std::uint64_t y) { return counts[x] > counts[y]; });
  return order;
}

}  // namespace

std::uint64_t distinct_count(const std::vector<AttributeColumn>& columns, std::uint64_t attribute) {
  std::unordered_set<std::uint32_t> seen(columns[attribute].begin(), columns[attribute].end());
  return seen.size();
}

// With one attribute and codes {5, 2, 5}, the cells are (2) and (5), original_ids becomes {1, 0,
// 2}, point_cell {0, 1, 1}, and the second cell holds the internal ids {1, 2}. With no attributes
// every point has the empty tuple, so all of them share one cell.
LorixResult<Partitioned> partition_points(PointStore input) {
  const std::uint64_t n = input.n;
  const std::uint64_t k = input.attribute_count();
  const std::uint64_t dim = input.dim;

  Partitioned out;
  out.tree.split_order = split_order_of(input.columns);
  out.tree.attribute_count = k;

  // An ordered map visits the tuples in ascending unsigned order, which is the cell order.
  std::map<std::vector<std::uint32_t>, std::vector<std::uint32_t>> groups;
  std::vector<std::uint32_t> tuple(k);
  for (std::uint64_t p = 0; p < n; ++p) {
    for (std::uint64_t a = 0; a < k; ++a) tuple[a] = input.columns[a][p];
    // Points are visited in ascending order, so members stay in input order within their cell.
    groups[tuple].push_back(static_cast<std::uint32_t>(p));
  }

  out.original_ids.reserve(n);
  out.point_cell.resize(n);
  out.tree.cells.reserve(groups.size());
  for (auto& [cell_tuple, members] : groups) {
    PartitionCell cell;
    cell.tuple = cell_tuple;
    // Both values are taken before this cell adds anything, so they are the cell's first internal
    // id and its own index.
    const auto first = static_cast<std::uint32_t>(out.original_ids.size());
    const auto cell_index = static_cast<std::uint32_t>(out.tree.cells.size());
    cell.points.resize(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      out.original_ids.push_back(members[i]);
      cell.points[i] = first + static_cast<std::uint32_t>(i);
      out.point_cell[first + i] = cell_index;
    }
    out.tree.cells.push_back(std::move(cell));
  }
  out.tree.cells_by_value = build_cells_by_value(out.tree.cells, k);

  // Vectors and columns are permuted by the same original_ids, so row j, column entry j and
  // point_cell[j] all describe internal point j.
  VectorData vectors(n * dim);
  std::vector<AttributeColumn> columns(k, AttributeColumn(n));
  for (std::uint64_t j = 0; j < n; ++j) {
    const std::uint32_t src = out.original_ids[j];
    std::copy_n(input.vectors.data() + src * dim, dim, vectors.data() + j * dim);
    for (std::uint64_t a = 0; a < k; ++a) columns[a][j] = input.columns[a][src];
  }
  // The input goes now: its vectors are wiped by their allocator.
  input = PointStore{};

  auto store = point_store_from_parts(std::move(vectors), dim, std::move(columns));
  if (!store) return std::unexpected(store.error());
  out.store = std::move(*store);
  return out;
}

// Cells are visited in ascending index order and have one code per attribute, so each list comes
// out ascending and free of duplicates. Every tuple must hold at least attribute_count codes.
CellsByValue build_cells_by_value(const std::vector<PartitionCell>& cells,
                                  std::uint64_t attribute_count) {
  CellsByValue maps(attribute_count);
  for (std::uint64_t c = 0; c < cells.size(); ++c) {
    for (std::uint64_t a = 0; a < attribute_count; ++a) maps[a][cells[c].tuple[a]].push_back(c);
  }
  return maps;
}

// Each clause becomes the sorted union of its codes' cell lists, and the unions are then
// intersected. If a clause's codes give {0, 3} and {1}, its union is {0, 1, 3}; intersected with
// {1, 3, 4} from another clause this leaves {1, 3}. An empty filter matches every cell, whereas a
// clause without codes matches none.
std::vector<std::uint64_t> collect_matching_cells(const PartitionTree& tree,
                                                  const std::vector<FilterClause>& filter) {
  if (filter.empty()) {
    std::vector<std::uint64_t> all(tree.cells.size());
    for (std::uint64_t c = 0; c < all.size(); ++c) all[c] = c;
    return all;
  }
  std::vector<std::vector<std::uint64_t>> lists;
  lists.reserve(filter.size());
  for (const auto& clause : filter) {
    const auto& map = tree.cells_by_value[clause.attribute];
    std::vector<std::uint64_t> gathered;
    for (const auto code : clause.codes) {
      // A code that no cell carries simply contributes nothing.
      if (auto it = map.find(code); it != map.end()) {
        gathered.insert(gathered.end(), it->second.begin(), it->second.end());
      }
    }
    // Lists of different codes are appended one after another, so the result must be sorted again
    // for set_intersection. Removing duplicates covers a code that is repeated within the clause.
    std::sort(gathered.begin(), gathered.end());
    gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
    lists.push_back(std::move(gathered));
  }
  // Starting from the shortest list keeps every intermediate result no longer than it, and the
  // loop below stops as soon as nothing is left.
  std::stable_sort(lists.begin(), lists.end(),
                   [](const auto& x, const auto& y) { return x.size() < y.size(); });
  std::vector<std::uint64_t> result = std::move(lists[0]);
  for (std::size_t i = 1; i < lists.size() && !result.empty(); ++i) {
    std::vector<std::uint64_t> merged;
    std::set_intersection(result.begin(), result.end(), lists[i].begin(), lists[i].end(),
                          std::back_inserter(merged));
    result = std::move(merged);
  }
  return result;
}

// Checks run before anything is indexed or moved into the tree, and the first violation is
// returned as an error. No cells with n equal to 0 is valid and yields an empty tree.
LorixResult<PartitionTree> partition_tree_from_parts(std::vector<PartitionCell> cells,
                                                     std::vector<std::uint64_t> split_order,
                                                     std::uint64_t k, std::uint64_t n) {
  auto format_error = [](std::string text) {
    return std::unexpected(LorixError::invalid_format(std::move(text)));
  };
  if (split_order.size() != k) {
    return format_error(fmt::format("partition split-order length {} must equal attribute count {}",
                                    split_order.size(), k));
  }
  {
    std::vector<bool> seen(k, false);
    for (const auto a : split_order) {
      // The range test must come first, since it keeps seen[a] within bounds. With the length
      // already equal to k, having no repeats and no value from k upwards makes this a
      // permutation.
      if (a >= k || seen[a]) {
        return format_error("partition split order must be a permutation of 0..k");
      }
      seen[a] = true;
    }
  }
  if (n == 0 && !cells.empty()) {
    return format_error("an empty point set cannot contain partition cells");
  }
  std::unordered_set<std::vector<std::uint32_t>, TupleHash> tuples;
  // The next id that must appear. It runs on across cells: for n = 5, cells {0, 1, 2} and {3, 4}
  // pass, while {0, 1} followed by {3, 4} fails at 3, where 2 was expected.
  std::uint64_t expected = 0;
  for (std::uint64_t c = 0; c < cells.size(); ++c) {
    const auto& cell = cells[c];
    // build_cells_by_value reads k codes from each tuple, so a shorter one must be turned away
    // here.
    if (cell.tuple.size() != k) {
      return format_error(
          fmt::format("partition cell {} has {} values; expected {}", c, cell.tuple.size(), k));
    }
    if (!tuples.insert(cell.tuple).second) {
      return format_error(fmt::format("partition cell {} duplicates a full attribute tuple", c));
    }
    if (cell.points.empty()) return format_error(fmt::format("partition cell {} is empty", c));
    for (const auto p : cell.points) {
      if (expected >= n) {
        return format_error(
            fmt::format("partition cells contain more than the declared {} points", n));
      }
      if (expected > 4294967295ULL) {
        return std::unexpected(
            LorixError::overflow("partition point identifier exceeds the u32 identifier space"));
      }
      if (p != expected) {
        return format_error(fmt::format(
            "partition cells must cover contiguous point IDs; expected {}, got {}", expected, p));
      }
      ++expected;
    }
  }
  // Surplus points were caught inside the loop, so this catches cells that end too early.
  if (expected != n) {
    return format_error(fmt::format("partition cells cover {} points; expected {}", expected, n));
  }
  PartitionTree tree;
  // The maps must be built before the cells are moved away on the next line.
  tree.cells_by_value = build_cells_by_value(cells, k);
  tree.cells = std::move(cells);
  tree.split_order = std::move(split_order);
  tree.attribute_count = k;
  return tree;
}

}  // namespace keldorn::lorix_ann
