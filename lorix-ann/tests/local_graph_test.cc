/*
 * Builds the edge list for one cell of a small generated store and checks its shape. Cells of 1, 2
 * and 49 points must come out complete; larger ones must have their points reachable from the
 * medoid. Further tests hold exact edge lists in place through digests, under both the detected
 * and the portable distance kernels. The kernel choice is shared state that outlives a call, so
 * the test that changes it also puts it back.
 */
#include "lorix-ann/local_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "lorix-ann/distance.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

PartitionCell cell_of(std::uint32_t first, std::uint32_t size) {
  PartitionCell cell;
  for (std::uint32_t i = 0; i < size; ++i) cell.points.push_back(first + i);
  return cell;
}

// Points reachable from `from` through edges that stay within [first, last].
std::set<std::uint32_t> reachable(const std::vector<Edge>& edges, std::uint32_t from) {
  // The start counts as reached, so a fully reachable cell of 50 gives a set of 50.
  std::set<std::uint32_t> seen = {from};
  std::vector<std::uint32_t> stack = {from};
  while (!stack.empty()) {
    const auto x = stack.back();
    stack.pop_back();
    for (const auto& [a, b] : edges) {
      // insert reports true only on the first arrival, so a point is stacked once and the loop
      // ends even if the graph has cycles.
      if (a == x && seen.insert(b).second) stack.push_back(b);
    }
  }
  return seen;
}

TEST(LocalGraphTest, SmallCellsAreComplete) {
  const auto store = testing::make_store(testing::random_vectors(60, 4, 1), 4);
  const auto config = default_config(LorixMetric::L2);
  EXPECT_TRUE(local_graph_edges(cell_of(0, 1), 0, store, config).empty());
  EXPECT_EQ(local_graph_edges(cell_of(3, 2), 0, store, config),
            (std::vector<Edge>{{3, 4}, {4, 3}}));
  // 49 points with an edge to each of the 48 others make 2352 directed edges; the set comparison
  // then rules out duplicates standing in for missing ones.
  const auto edges = local_graph_edges(cell_of(5, 49), 0, store, config);
  EXPECT_EQ(edges.size(), 49u * 48);
  EXPECT_EQ(std::set<Edge>(edges.begin(), edges.end()).size(), edges.size());
}

TEST(LocalGraphTest, FiftyPointCellIsReachableAndClosed) {
  for (const auto metric : {LorixMetric::L2, LorixMetric::Cosine}) {
    // The cell covers ids 5 to 54 of 60, so the store has points on both sides that a stray edge
    // could hit.
    const auto store = testing::make_store(testing::random_vectors(60, 4, 2), 4);
    const auto cell = cell_of(5, 50);
    const auto edges = local_graph_edges(cell, 3, store, default_config(metric));
    for (const auto& [a, b] : edges) {
      EXPECT_NE(a, b);
      EXPECT_TRUE(a >= 5 && a < 55 && b >= 5 && b < 55) << a << "->" << b;
    }
    EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
    const auto medoid = nearest_to_centroid(store, cell.points, metric);
    EXPECT_EQ(reachable(edges, medoid).size(), 50u);
  }
}

TEST(LocalGraphTest, DegreeStaysBoundedAndEdgesAreFixed) {
  auto config = default_config(LorixMetric::L2);
  config.m_local = 8;
  config.beam_width = 16;
  config.vamana_alpha = 1.2f;
  const auto store = testing::make_store(testing::random_vectors(60, 8, 3), 8);
  const auto cell = cell_of(0, 60);
  const auto edges = local_graph_edges(cell, 7, store, config);
  // Counts outgoing edges only. The cell starts at id 0, so ids index the vector directly.
  std::vector<int> degree(60, 0);
  for (const auto& e : edges) ++degree[e.first];
  EXPECT_LE(*std::max_element(degree.begin(), degree.end()), 10);
  EXPECT_EQ(reachable(edges, nearest_to_centroid(store, cell.points, config.metric)).size(), 60u);
  // The same inputs give the same edges; another cell index or seed gives another stream.
  EXPECT_EQ(local_graph_edges(cell, 7, store, config), edges);
  EXPECT_NE(local_graph_edges(cell, 8, store, config), edges);
  config.seed += 1;
  EXPECT_NE(local_graph_edges(cell, 7, store, config), edges);
}

TEST(LocalGraphTest, SixtyPointCellEdgesArePinned) {
  auto config = default_config(LorixMetric::L2);
  config.m_local = 8;
  config.beam_width = 16;
  VectorData v(60 * 2);
  for (int i = 0; i < 60; ++i) {
    // A grid of ten columns and six rows, spaced 1 and 1.5 apart: point 23 lies at (3, 3.0). Many
    // distances tie, so the pinned result also depends on how ties are resolved.
    v[2 * i] = static_cast<float>(i % 10);
    v[2 * i + 1] = static_cast<float>(i / 10) * 1.5f;
  }
  const auto store = testing::make_store(std::move(v), 2);
  const auto edges = local_graph_edges(cell_of(0, 60), 0, store, config);
  std::vector<std::uint32_t> flat;
  // Source and target alternate in edge order, so the digest covers the order of the edges as well
  // as their content.
  for (const auto& [a, b] : edges) flat.insert(flat.end(), {a, b});
  EXPECT_EQ(edges.size(), 218u);
  EXPECT_EQ(testing::digest(flat),
            "0bd6f6a78421d9c9b5b1ad3a0f4be8bbf87f12a0efc0cfc53ddd50792c6b4328");
}

struct PinnedCell {
  const char* name;
  LorixMetric metric;
  bool sparse;  // about one component in twelve nonzero, some rows all zero
  const char* digest;
};

class PinnedCellTest : public ::testing::TestWithParam<PinnedCell> {};

// A 400-point cell in the middle of a larger store, 37 dimensions so the kernels run
// their tails, and batches of up to eight points; L2 on whole numbers so that every kernel sums
// exactly. The edge lists are pinned: a faster distance path must give the very same graph,
// also where a cell's rows are mostly zeros.
TEST_P(PinnedCellTest, EdgesArePinned) {
  auto config = default_config(GetParam().metric);
  config.m_local = 8;
  config.beam_width = 20;
  config.vamana_alpha = 1.2f;
  constexpr std::uint64_t kDim = 37;
  auto vectors = testing::random_vectors(600, kDim, 11);
  if (GetParam().sparse) {
    // A separate generator with a fixed seed picks the surviving components, so the pattern is
    // repeatable. With one in twelve kept, a row of 37 ends up all zero about 4 times in 100.
    std::mt19937 keep(12);
    for (auto& x : vectors) {
      if (keep() % 12 != 0) x = 0.0f;
    }
  }
  if (GetParam().metric == LorixMetric::L2) {
    for (auto& x : vectors) x = std::round(x * 8.0f);
  }
  if (GetParam().metric == LorixMetric::Cosine) {
    // Has to follow the zeroing, which would otherwise shorten the rows again.
    ASSERT_TRUE(normalize_rows(vectors, kDim));
  }
  const auto store = testing::make_store(std::move(vectors), kDim);
  for (const bool portable : {false, true}) {
    force_portable_kernels(portable);
    const auto edges = local_graph_edges(cell_of(100, 400), 3, store, config);
    std::vector<std::uint32_t> flat;
    for (const auto& [a, b] : edges) flat.insert(flat.end(), {a, b});
    EXPECT_EQ(testing::digest(flat), GetParam().digest) << "portable kernels " << portable;
  }
  // Digest mismatches above are EXPECT failures, which do not leave the loop early, so this line
  // is still reached and later tests get the detected kernels.
  force_portable_kernels(false);
}

INSTANTIATE_TEST_SUITE_P(
    Metrics, PinnedCellTest,
    ::testing::Values(
        PinnedCell{"L2", LorixMetric::L2, false,
                   "e4566f71afe328ba39a6c0fcf4b39b8cc97dc376f97632111bba5378d86f0b28"},
        PinnedCell{"Cosine", LorixMetric::Cosine, false,
                   "0effab04da5f9e594505ae76a919fc49922e39c658805cd6fc280652a2f6bf3e"},
        PinnedCell{"SparseCosine", LorixMetric::Cosine, true,
                   "fd83c08eca3d4ecdb72e200ac6e79daad4c0f77d04687ea073f8a35f95f47d65"},
        PinnedCell{"SparseL2", LorixMetric::L2, true,
                   "56a81c06ce564cdc3dbf63f45472811341a91a5be6e1bb9563a3a57becce5f0b"},
        PinnedCell{"Inner", LorixMetric::Inner, false,
                   "a5dec71526e271bf92ead7789e5f0777003b6d838885b39065c87f2db0f96ab7"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann
