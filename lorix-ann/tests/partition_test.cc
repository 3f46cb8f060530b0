/*
 * Partitions small hand-made stores by their attribute tuples and checks the resulting cells, ids
 * and lookups. Points with equal tuples land in one cell, cells are ordered by tuple, and points
 * get new consecutive ids cell by cell, with original_ids leading back to the input. Filters are
 * then answered from the tree as lists of cell indices. The last suite goes the other way: it
 * hands ready-made cells to partition_tree_from_parts and checks which are accepted and with what
 * message the others are refused.
 */
#include <gtest/gtest.h>

#include "lorix-ann/partition_tree.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

using Cells = std::vector<std::uint64_t>;

// Columns run per attribute, not per point: columns[a][p] is attribute a of point p.
Partitioned partition(VectorData vectors, std::uint64_t dim, std::vector<AttributeColumn> columns) {
  auto out = partition_points(testing::make_store(std::move(vectors), dim, std::move(columns)));
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

// Input tuples p0 (5, 1), p1 (2, 7), p2 (5, 1), p3 (2, 7), p4 (3, 0); vector of pi is (i).
Partitioned worked_example() {
  return partition({0.0f, 1.0f, 2.0f, 3.0f, 4.0f}, 1, {{5, 2, 5, 2, 3}, {1, 7, 1, 7, 0}});
}

TEST(PartitionTest, WorkedExample) {
  const auto p = worked_example();
  ASSERT_EQ(p.tree.cells.size(), 3u);
  EXPECT_EQ(p.tree.cells[0].tuple, (std::vector<std::uint32_t>{2, 7}));
  EXPECT_EQ(p.tree.cells[1].tuple, (std::vector<std::uint32_t>{3, 0}));
  EXPECT_EQ(p.tree.cells[2].tuple, (std::vector<std::uint32_t>{5, 1}));
  EXPECT_EQ(p.tree.cells[0].points, (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(p.tree.cells[1].points, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(p.tree.cells[2].points, (std::vector<std::uint32_t>{3, 4}));
  // Indexed by new id, giving the input id. New points 0 and 1 are p1 and p3, which share the
  // tuple (2, 7) and keep their input order.
  EXPECT_EQ(p.original_ids, (std::vector<std::uint32_t>{1, 3, 4, 0, 2}));
  EXPECT_EQ(p.point_cell, (std::vector<std::uint32_t>{0, 0, 1, 2, 2}));
  // Both attributes have three distinct codes, so the tie leaves them in index order.
  EXPECT_EQ(p.tree.split_order, (std::vector<std::uint64_t>{0, 1}));
  // Vector of pi is (i), so the moved rows must spell out original_ids.
  EXPECT_EQ(p.store.vectors, (VectorData{1.0f, 3.0f, 4.0f, 0.0f, 2.0f}));
  EXPECT_EQ(p.store.columns[0], (AttributeColumn{2, 2, 3, 5, 5}));
  EXPECT_EQ(p.store.columns[1], (AttributeColumn{7, 7, 0, 1, 1}));
  EXPECT_EQ(p.tree.cells_by_value[0].at(5), Cells{2});
  EXPECT_EQ(p.tree.cells_by_value[1].at(0), Cells{1});
  // Codes 5 and 2 of attribute 0 give cells 2 and 0, code 1 of attribute 1 gives cell 2; only cell
  // 2 meets both clauses.
  EXPECT_EQ(collect_matching_cells(p.tree, {{0, {5, 2}}, {1, {1}}}), Cells{2});
}

// Codes within a clause are alternatives, while the clauses must all hold. The expected cells are
// ascending and free of repeats.
struct FilterCase {
  const char* name;
  std::vector<FilterClause> filter;
  Cells expected;
};

class MatchingCellsTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(MatchingCellsTest, OnTheWorkedExample) {
  const auto p = worked_example();
  EXPECT_EQ(collect_matching_cells(p.tree, GetParam().filter), GetParam().expected);
}

// A filter without clauses matches all cells, while a clause without codes matches none. In
// SameAttributeClausesAnd, {2, 3} and {3, 5} share only code 3, which is cell 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchingCellsTest,
    ::testing::Values(FilterCase{"NoClauses", {}, {0, 1, 2}},
                      FilterCase{"EmptyCodeList", {{0, {}}}, {}},
                      FilterCase{"AbsentCodes", {{0, {9, 10}}, {1, {7}}}, {}},
                      FilterCase{"RepeatedCodesAndClauses", {{0, {5, 5, 2}}, {0, {2, 5}}}, {0, 2}},
                      FilterCase{"SameAttributeClausesAnd", {{0, {2, 3}}, {0, {3, 5}}}, {1}},
                      FilterCase{"UnsortedCodes", {{1, {7, 0}}}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without columns the points all carry the same empty tuple, so they fall into one cell.
TEST(PartitionTest, NoAttributesMakeOneCell) {
  const auto p = partition({1.0f, 2.0f, 3.0f}, 1, {});
  ASSERT_EQ(p.tree.cells.size(), 1u);
  EXPECT_TRUE(p.tree.cells[0].tuple.empty());
  EXPECT_TRUE(p.tree.split_order.empty());
  EXPECT_TRUE(p.tree.cells_by_value.empty());
  EXPECT_EQ(collect_matching_cells(p.tree, {}), Cells{0});
}

TEST(PartitionTest, SplitOrderByDistinctCountsStable) {
  // Attribute 1 has 3 distinct codes, attributes 0 and 2 have 2 each.
  const auto p = partition({0, 0, 0, 0}, 1, {{1, 2, 1, 2}, {1, 2, 3, 3}, {0, 0, 4, 4}});
  EXPECT_EQ(p.tree.split_order, (std::vector<std::uint64_t>{1, 0, 2}));
}

TEST(PartitionTest, CodesCompareUnsignedAndEqualTuplesGather) {
  // Read as a signed number, 4294967295 would be -1 and sort first; unsigned, it is the largest
  // code, so point 0 moves to the end.
  const auto p = partition({0, 1, 2, 3}, 1, {{4294967295u, 0, 7, 0}});
  EXPECT_EQ(p.tree.cells[0].tuple[0], 0u);
  EXPECT_EQ(p.tree.cells.back().tuple[0], 4294967295u);
  EXPECT_EQ(p.original_ids, (std::vector<std::uint32_t>{1, 3, 2, 0}));
}

// cell_points[i] and tuples[i] describe the same cell, so both lists need equal lengths. k is the
// number of attributes and n the number of points.
struct TreePartsCase {
  const char* name;
  std::vector<std::vector<std::uint32_t>> cell_points;
  std::vector<std::vector<std::uint32_t>> tuples;
  std::vector<std::uint64_t> split_order;
  std::uint64_t k;
  std::uint64_t n;
  std::string error;  // empty: accepted
};

class PartitionTreeFromPartsTest : public ::testing::TestWithParam<TreePartsCase> {};

// An input can break several rules at once, and the message shows which check comes first: Gap
// also covers too few points, yet the gap is reported.
TEST_P(PartitionTreeFromPartsTest, ChecksInOrder) {
  const auto& c = GetParam();
  std::vector<PartitionCell> cells;
  for (std::size_t i = 0; i < c.cell_points.size(); ++i)
    cells.push_back({c.tuples[i], c.cell_points[i]});
  auto tree = partition_tree_from_parts(cells, c.split_order, c.k, c.n);
  if (c.error.empty()) {
    ASSERT_TRUE(tree.has_value()) << tree.error().display();
    EXPECT_EQ(tree->cells.size(), cells.size());
    EXPECT_EQ(tree->cells_by_value.size(), c.k);
  } else {
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().kind(), LorixErrorKind::InvalidFormat);
    EXPECT_EQ(tree.error().message(), c.error);
  }
}

// SplitOrderRepeats has the right length but names 1 twice and leaves out 2, so a length check
// alone would miss it. EmptyTree is accepted with no cells and no points, while CellsWithoutPoints
// has a cell for n = 0 and is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartitionTreeFromPartsTest,
    ::testing::Values(
        TreePartsCase{
            "ThreeContiguousCells", {{0, 1}, {2}, {3, 4}}, {{1}, {2}, {3}}, {0}, 1, 5, ""},
        TreePartsCase{"Gap",
                      {{0, 1}, {3}},
                      {{1}, {2}},
                      {0},
                      1,
                      5,
                      "partition cells must cover contiguous point IDs; expected 2, got 3"},
        TreePartsCase{"MoreThanDeclared",
                      {{0, 1, 2}},
                      {{1}},
                      {0},
                      1,
                      2,
                      "partition cells contain more than the declared 2 points"},
        TreePartsCase{"FewerThanDeclared",
                      {{0, 1}},
                      {{1}},
                      {0},
                      1,
                      3,
                      "partition cells cover 2 points; expected 3"},
        TreePartsCase{"SplitOrderRepeats",
                      {{0}},
                      {{1, 2, 3}},
                      {1, 0, 1},
                      3,
                      1,
                      "partition split order must be a permutation of 0..k"},
        TreePartsCase{"SplitOrderPermutation", {{0}}, {{1, 2, 3}}, {2, 0, 1}, 3, 1, ""},
        TreePartsCase{"SplitOrderLength",
                      {{0}},
                      {{1}},
                      {},
                      1,
                      1,
                      "partition split-order length 0 must equal attribute count 1"},
        TreePartsCase{"CellsWithoutPoints",
                      {{0}},
                      {{1}},
                      {0},
                      1,
                      0,
                      "an empty point set cannot contain partition cells"},
        TreePartsCase{
            "TupleLength", {{0}}, {{1, 2}}, {0}, 1, 1, "partition cell 0 has 2 values; expected 1"},
        TreePartsCase{"DuplicateTuple",
                      {{0}, {1}},
                      {{4}, {4}},
                      {0},
                      1,
                      2,
                      "partition cell 1 duplicates a full attribute tuple"},
        TreePartsCase{"EmptyCell", {{0}, {}}, {{4}, {5}}, {0}, 1, 1, "partition cell 1 is empty"},
        TreePartsCase{"EmptyTree", {}, {}, {}, 0, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann
