/*
 * Covers the path from a mutable edge builder to the packed graph, where the neighbours of node i
 * lie between offsets i and i + 1. Edges go in unsorted and may repeat; finish_csr and
 * snapshot_csr sort and deduplicate each row. csr_from_parts takes finished arrays instead and
 * must refuse those that break the same layout.
 */
#include "lorix-ann/csr_graph.h"

#include <gtest/gtest.h>

namespace keldorn::lorix_ann {
namespace {

using Ids = std::vector<std::uint32_t>;

// There is always one offset more than there are nodes, so 4 empty rows give five zeros and a
// graph of no nodes still has a single 0.
TEST(GraphBuilderTest, EmptyRowsConvertToZeroOffsets) {
  auto graph = finish_csr(*new_graph_builder(4));
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->offsets, (Ids{0, 0, 0, 0, 0}));
  EXPECT_TRUE(graph->neighbors.empty());
  auto none = finish_csr(*new_graph_builder(0));
  EXPECT_EQ(none->offsets, Ids{0});
}

TEST(GraphBuilderTest, RowsAreSortedAndDeduplicated) {
  auto builder = *new_graph_builder(8);
  // The row goes in as 7, 3, 7, 5 and must come out as 3, 5, 7. The undirected edge is added twice
  // and must leave one entry in each direction.
  for (const std::uint32_t to : {7, 3, 7, 5}) ASSERT_TRUE(builder.add_directed(0, to).has_value());
  ASSERT_TRUE(builder.add_undirected(1, 2).has_value());
  ASSERT_TRUE(builder.add_undirected(1, 2).has_value());
  auto graph = finish_csr(std::move(builder));
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(Ids(graph->row(0).begin(), graph->row(0).end()), (Ids{3, 5, 7}));
  EXPECT_EQ(Ids(graph->row(1).begin(), graph->row(1).end()), Ids{2});
  EXPECT_EQ(Ids(graph->row(2).begin(), graph->row(2).end()), Ids{1});
}

TEST(GraphBuilderTest, SnapshotKeepsTheOldRowsAndLeavesTheBuilder) {
  auto builder = *new_graph_builder(3);
  ASSERT_TRUE(builder.add_directed(0, 2).has_value());
  ASSERT_TRUE(builder.add_directed(0, 1).has_value());
  ASSERT_TRUE(builder.add_directed(0, 2).has_value());
  auto snapshot = snapshot_csr(builder);
  // Added after the snapshot, so it must not show there: row 1 stays empty and the offsets stay 0,
  // 2, 2, 2. The builder keeps its own row as inserted, 2, 1, 2, since the conversion works
  // without reordering it.
  ASSERT_TRUE(builder.add_directed(1, 0).has_value());
  EXPECT_EQ(snapshot->neighbors, (Ids{1, 2}));
  EXPECT_EQ(snapshot->offsets, (Ids{0, 2, 2, 2}));
  EXPECT_EQ(builder.rows()[0], (Ids{2, 1, 2}));
}

TEST(GraphBuilderTest, EndpointsOutsideTheRangeAreRefused) {
  auto builder = *new_graph_builder(3);
  EXPECT_EQ(builder.add_directed(0, 3).error().message(),
            "graph node 3 is outside the builder's 3-node range");
  // Both ends are outside the range, and the source is the one reported.
  EXPECT_EQ(builder.add_directed(5, 4).error().message(),
            "graph node 5 is outside the builder's 3-node range");
  EXPECT_EQ(builder.add_undirected(1, 9).error().message(),
            "graph node 9 is outside the builder's 3-node range");
  // The refused undirected edge from 1 to 9 must leave nothing behind, so both ends are checked
  // before either row is touched.
  EXPECT_TRUE(builder.rows()[1].empty());
  EXPECT_EQ(new_graph_builder(std::uint64_t{1} << 32).error().message(),
            "graph node count exceeds the u32 identifier space");
}

// The arrays are given as they would be stored, together with the node count they claim to
// describe.
struct CsrPartsCase {
  const char* name;
  Ids offsets;
  Ids neighbors;
  std::uint64_t n;
  std::string error;  // empty: accepted
};

class CsrFromPartsTest : public ::testing::TestWithParam<CsrPartsCase> {};

TEST_P(CsrFromPartsTest, ChecksInOrder) {
  const auto& c = GetParam();
  auto graph = csr_from_parts(c.offsets, c.neighbors, c.n);
  if (c.error.empty()) {
    EXPECT_TRUE(graph.has_value()) << graph.error().display();
  } else {
    ASSERT_FALSE(graph.has_value());
    EXPECT_EQ(graph.error().kind(), LorixErrorKind::InvalidFormat);
    EXPECT_EQ(graph.error().message(), c.error);
  }
}

// Each refused case breaks one rule and keeps its neighbours intact where it can. In FinalOffset
// the offsets rise properly but end at 2 for 3 neighbours; in StartNotZero they end correctly at 1
// but skip the first neighbour.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsrFromPartsTest,
    ::testing::Values(
        CsrPartsCase{"Valid", {0, 1, 2, 3}, {1, 2, 0}, 3, ""},
        CsrPartsCase{"ZeroNodes", {0}, {}, 0, ""},
        CsrPartsCase{"ZeroNodesNoOffsets", {}, {}, 0, "graph has 0 offsets; expected 1"},
        CsrPartsCase{"NotMonotone",
                     {0, 2, 1, 3},
                     {1, 2, 0},
                     3,
                     "graph offsets at node 1 are not monotone and within neighbor storage"},
        CsrPartsCase{"FinalOffset",
                     {0, 1, 2, 2},
                     {1, 2, 0},
                     3,
                     "graph final offset must equal neighbor count 3"},
        CsrPartsCase{"StartNotZero", {1, 1}, {0}, 1, "graph offsets must start at zero"},
        CsrPartsCase{
            "OutOfRange", {0, 1, 1}, {2}, 2, "graph contains out-of-range neighbor 2 for 2 nodes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann
