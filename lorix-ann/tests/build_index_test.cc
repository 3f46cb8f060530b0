/*
 * Builds small indexes and checks which arrays each configuration fills: a scan-only form without
 * edges, a graph form with edges inside cells, and the optional SQ8 and binary codes. The point
 * count against exact_scan_threshold, the metric, binary_rerank_factor and the two sigma
 * thresholds decide the form. Later tests cover the order of refusals, the covering limit and
 * cosine scaling. The last one builds the same points on different thread counts and compares
 * digests of the arrays.
 */
#include "lorix-ann/build_index.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

// n points of dimension 2 in cells of at most 49 points (complete graphs, cheap to build).
PointStore many_small_cells(std::uint64_t n) {
  // Codes run from 0 to 408, and points with equal codes share a cell. For 20001 points that makes
  // 369 cells of 49 and 40 of 48.
  AttributeColumn codes(n);
  for (std::uint64_t i = 0; i < n; ++i) codes[i] = static_cast<std::uint32_t>(i % 409);
  return testing::make_store(testing::random_vectors(n, 2, 11), 2, {std::move(codes)});
}

// Counts directed edges, so a linked pair that points both ways counts twice.
std::uint64_t edge_count(const LorixIndex& index) {
  return index.graph.neighbors.size();
}

// The threshold is inclusive: exactly 20000 points still get no graph and no codes. The offsets
// keep their n + 1 entries even without edges, so reading any row stays valid and gives an empty
// one.
TEST(BuildIndexTest, TwentyThousandL2PointsAreScanOnly) {
  auto index = build_index(many_small_cells(20000), default_config(LorixMetric::L2));
  ASSERT_TRUE(index.has_value()) << index.error().display();
  EXPECT_EQ(edge_count(*index), 0u);
  EXPECT_EQ(index->graph.offsets.size(), 20001u);
  EXPECT_TRUE(index->sq8.codes.empty());
  EXPECT_TRUE(index->binary.words.empty());
  // Without a graph no medoid is searched for; each cell's first point stands in its place.
  for (std::size_t c = 0; c < index->tree.cells.size(); ++c) {
    EXPECT_EQ(index->medoids[c], index->tree.cells[c].points.front());
  }
}

// One point more crosses the threshold. In a complete graph a cell of 49 has 49 * 48 = 2352
// directed edges and one of 48 has 2256, together 958128 over the 409 cells.
TEST(BuildIndexTest, TwentyThousandAndOneGiveTheGraphForm) {
  auto index = build_index(many_small_cells(20001), default_config(LorixMetric::L2));
  ASSERT_TRUE(index.has_value()) << index.error().display();
  EXPECT_EQ(index->sq8.point_count(), 20001u);
  EXPECT_TRUE(index->binary.words.empty());
  EXPECT_EQ(index->global_medoid, 0u);
  std::uint64_t expected_edges = 0;
  for (const auto& cell : index->tree.cells)
    expected_edges += cell.points.size() * (cell.points.size() - 1);
  EXPECT_EQ(edge_count(*index), expected_edges);
  // No edge may leave its cell, since a walk started in a cell must meet only points that carry
  // that cell's codes.
  for (std::uint64_t p = 0; p < index->points.n; ++p) {
    for (const auto q : index->graph.row(p)) EXPECT_EQ(index->point_cell[p], index->point_cell[q]);
  }
}

TEST(BuildIndexTest, InnerIsScanOnlyAtAnySize) {
  auto config = default_config(LorixMetric::Inner);
  // Under L2 a zero threshold leads to a graph and a nonzero binary factor to codes. Inner must
  // ignore both, and the raised sigma_high as well.
  config.exact_scan_threshold = 0;
  config.binary_rerank_factor = 4;
  config.sigma_high = 0.5f;
  auto index = build_index(many_small_cells(900), config);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(edge_count(*index), 0u);
  EXPECT_TRUE(index->sq8.codes.empty());
  EXPECT_TRUE(index->binary.words.empty());
  EXPECT_EQ(index->global_medoid, 0u);
}

// The binary factor and the threshold act separately: 500 points are far below 20000, so there are
// no edges, yet the nonzero factor brings both the SQ8 and the binary codes.
TEST(BuildIndexTest, BinaryFactorBelowThresholdTrainsCodesButStaysScanOnly) {
  auto config = default_config(LorixMetric::L2);
  config.binary_rerank_factor = 2;
  auto index = build_index(many_small_cells(500), config);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->sq8.point_count(), 500u);
  EXPECT_EQ(index->binary.point_count(), 500u);
  EXPECT_EQ(edge_count(*index), 0u);
}

TEST(BuildIndexTest, SinglePointAndNoAttributes) {
  // Threshold 0 sends even a single point down the graph path, where it has no possible neighbour;
  // the cell must still exist with point 0 as its medoid.
  for (const std::uint64_t threshold : {20000u, 0u}) {
    auto config = default_config(LorixMetric::L2);
    config.exact_scan_threshold = threshold;
    auto one = build_index(testing::make_store({1.0f, 2.0f}, 2, {{7}}), config);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->tree.cells.size(), 1u);
    EXPECT_EQ(one->medoids, std::vector<std::uint32_t>{0});
    EXPECT_EQ(edge_count(*one), 0u);
  }
  // With no attribute columns all points fall into one cell. The covering strength of 100 is far
  // above the zero attributes and must not be refused, since a strength past the attribute count
  // is cut down to it.
  auto config = default_config(LorixMetric::L2);
  config.exact_scan_threshold = 0;
  config.sigma_high = 0.5f;
  config.covering_strength = 100;
  auto flat = build_index(testing::make_store(testing::random_vectors(100, 3, 1), 3), config);
  ASSERT_TRUE(flat.has_value()) << flat.error().display();
  EXPECT_EQ(flat->tree.cells.size(), 1u);
  EXPECT_EQ(flat->global_medoid, 0u);
}

// The first call is wrong twice, with an empty store and a zero m_local, and the store's message
// must win. With points present, the same configuration is what gets refused.
TEST(BuildIndexTest, RefusalsComeInOrder) {
  auto bad = default_config(LorixMetric::L2);
  bad.m_local = 0;
  EXPECT_EQ(build_index(testing::make_store({}, 4), bad).error().message(),
            "cannot build index from empty point store");
  EXPECT_EQ(build_index(many_small_cells(10), bad).error().message(),
            "m_local must be greater than zero");
}

// Sixteen attributes of two codes each, enough to make the number of attribute subsets large while
// the store stays tiny.
PointStore sixteen_attributes(std::uint64_t n) {
  std::vector<std::uint32_t> cards(16, 2);
  return testing::make_store(testing::random_vectors(n, 2, 3), 2,
                             testing::random_columns(n, cards, 5));
}

TEST(BuildIndexTest, CoveringLimit) {
  auto config = default_config(LorixMetric::L2);
  config.exact_scan_threshold = 10;
  config.sigma_high = 0.5f;
  config.covering_strength = 6;
  // Choosing 6 of 16 attributes gives 8008 subsets, above the limit of 4096.
  auto refused = build_index(sixteen_attributes(40), config);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "covering strength t=6 over 16 attributes requires more than 4096 subsets; lower t or "
            "reduce the attribute schema");
  // Equal thresholds leave no band between narrow and broad filters, so no global traversal is
  // prepared. The limit then does not apply, and the same strength builds.
  config.sigma_high = config.sigma_low;
  auto without_traversal = build_index(sixteen_attributes(40), config);
  ASSERT_TRUE(without_traversal.has_value());
  EXPECT_EQ(without_traversal->global_medoid, 0u);
  // The strength is capped at the attribute count, so 20 of 16 counts as 16 of 16, which is 1.
  // Choosing 3 of 5 gives 10, and choosing none is one empty subset.
  EXPECT_EQ(covering_subset_count(20, 16).value(), 1u);
  EXPECT_EQ(covering_subset_count(3, 5).value(), 10u);
  EXPECT_EQ(covering_subset_count(0, 5).value(), 1u);
}

// The second vector has length 5, so (3, 4) becomes (0.6, 0.8). The zero vector has no direction
// and dividing by its norm would give NaN, so it is kept as it is with a norm of 0.
TEST(BuildIndexTest, CosineKeepsZeroVectorsAndNormalisesTheRest) {
  auto index = build_index(testing::make_store({0.0f, 0.0f, 3.0f, 4.0f}, 2),
                           default_config(LorixMetric::Cosine));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->points.vectors, (VectorData{0.0f, 0.0f, 0.6f, 0.8f}));
  EXPECT_EQ(index->cosine_norms[0], 0.0);
}

// Digests of every array of an index.
std::vector<std::string> digests(const LorixIndex& index) {
  using testing::digest;
  // An array added to the index has to be added here too, or a result that depends on thread
  // timing would go unnoticed in it.
  return {digest(index.points.vectors),
          digest(index.graph.offsets),
          digest(index.graph.neighbors),
          digest(index.medoids),
          digest(index.point_cell),
          digest(index.original_ids),
          digest(index.sq8.codes),
          digest(index.sq8.mins),
          digest(index.sq8.scales),
          digest(index.binary.words),
          digest(index.binary.signs),
          digest(index.cosine_norms),
          std::to_string(index.global_medoid)};
}

struct ThreadCase {
  const char* name;
  LorixMetric metric;
  bool binary;
};

class BuildDeterminismTest : public ::testing::TestWithParam<ThreadCase> {};

// The 700 points spread over at most 3 * 2 = 6 cells, so some cell holds over 100 points while
// m_local is 6. Neighbours must therefore be selected, which is the work whose outcome could
// depend on the order of threads.
TEST_P(BuildDeterminismTest, SameArraysOnOneTwoAndEightThreads) {
  auto config = default_config(GetParam().metric);
  config.exact_scan_threshold = 0;
  config.m_local = 6;
  config.beam_width = 12;
  config.vamana_alpha = 1.2f;
  if (GetParam().binary) config.binary_rerank_factor = 3;
  // Fixed seeds make every run start from equal points and columns, so a differing digest can only
  // come from the build.
  auto make = [] {
    return testing::make_store(testing::random_vectors(700, 16, 21), 16,
                               testing::random_columns(700, {3, 2}, 22));
  };
  std::vector<std::vector<std::string>> runs;
  for (const int threads : {1, 2, 8}) {
    tbb::task_arena arena(threads);
    auto index = build_index(make(), config, arena);
    ASSERT_TRUE(index.has_value()) << index.error().display();
    // Without edges the graph digests would agree trivially and the comparison would prove little.
    EXPECT_GT(index->graph.neighbors.size(), 0u);
    runs.push_back(digests(*index));
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

INSTANTIATE_TEST_SUITE_P(Metrics, BuildDeterminismTest,
                         ::testing::Values(ThreadCase{"L2", LorixMetric::L2, false},
                                           ThreadCase{"Cosine", LorixMetric::Cosine, false},
                                           ThreadCase{"L2WithBinaryCodes", LorixMetric::L2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::lorix_ann
