// Partition cells: one cell per distinct full attribute tuple, cells in ascending tuple
// order, the points renumbered so that each cell is one contiguous range of internal ids.
// Also the lookup from attribute code to cells, the filter clauses and the cells that
// satisfy a filter.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "lorix-ann/lorix_error.h"
#include "lorix-ann/point_store.h"

namespace keldorn::lorix_ann {

struct PartitionCell {
  std::vector<std::uint32_t> tuple;   // one code per attribute, attribute order
  std::vector<std::uint32_t> points;  // ascending internal ids, one contiguous range
};

using CellsByValue = std::vector<std::unordered_map<std::uint32_t, std::vector<std::uint64_t>>>;

struct PartitionTree {
  std::vector<PartitionCell> cells;
  std::vector<std::uint64_t> split_order;  // attributes by descending distinct-code count
  CellsByValue cells_by_value;
  std::uint64_t attribute_count = 0;
};

// Clauses join by AND, the codes of one clause by OR.
struct FilterClause {
  std::uint64_t attribute = 0;
  std::vector<std::uint32_t> codes;

  friend bool operator==(const FilterClause&, const FilterClause&) = default;
};

std::uint64_t distinct_count(const std::vector<AttributeColumn>& columns, std::uint64_t attribute);

// The partition step of a build: groups the points of `input` (released here, its
// vectors zeroed) and returns the tree, the permutation back to input positions, the
// cell of every internal point and the store in internal-id order.
struct Partitioned {
  PartitionTree tree;
  std::vector<std::uint32_t> original_ids;
  std::vector<std::uint32_t> point_cell;
  PointStore store;
};
LorixResult<Partitioned> partition_points(PointStore input);

CellsByValue build_cells_by_value(const std::vector<PartitionCell>& cells,
                                  std::uint64_t attribute_count);

// Ascending indices of the cells whose tuple satisfies every clause. Every clause's
// attribute must be below the attribute count (the search checks this first).
std::vector<std::uint64_t> collect_matching_cells(const PartitionTree& tree,
                                                  const std::vector<FilterClause>& filter);

// A tree from persisted cells and split order, checked against the declared point count.
LorixResult<PartitionTree> partition_tree_from_parts(std::vector<PartitionCell> cells,
                                                     std::vector<std::uint64_t> split_order,
                                                     std::uint64_t attribute_count,
                                                     std::uint64_t point_count);

}  // namespace keldorn::lorix_ann
