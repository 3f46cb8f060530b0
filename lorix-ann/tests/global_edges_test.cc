/*
 * Checks the edges that join partition cells, from the helpers that choose and add them up to
 * whole built indexes, and then the search paths such an index can take. The first tests feed tiny
 * inputs straight to a graph builder or target table, where the result can be worked out by hand.
 * The later ones build an index from fixed seeds and compare its graph, or the path and candidates
 * of a search, across filters and thread counts. The search tests share one index per suite, so a
 * test that needs other settings changes a copy.
 */
#include "lorix-ann/global_edges.h"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <set>

#include "lorix-ann/build_index.h"
#include "lorix-ann/cross_cell_edges.h"
#include "lorix-ann/filtered_search.h"
#include "lorix-ann/local_graph.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

using Subsets = std::vector<std::vector<std::uint64_t>>;
using Ids = std::vector<std::uint32_t>;

// The third argument equals the full number of subsets in each call, for example C(5,3) = 10 and
// C(4,2) = 6.
TEST(CoveringSubsetsTest, LexicographicOrder) {
  const auto five_three = covering_subsets(5, 3, 10);
  ASSERT_TRUE(five_three.has_value());
  ASSERT_EQ(five_three->size(), 10u);
  EXPECT_EQ(five_three->front(), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ((*five_three)[1], (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(five_three->back(), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_EQ(*covering_subsets(4, 2, 6), (Subsets{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}));
  // Choosing nothing yields one subset, the empty one, and not an empty list.
  EXPECT_EQ(*covering_subsets(3, 0, 1), Subsets{{}});
  EXPECT_EQ(*covering_subsets(3, 3, 1), (Subsets{{0, 1, 2}}));
}

// Over 16 seeds both outcomes must occur, so an overlay that links on every seed fails as surely
// as one that never links. When linked, row 0 holds 1 and row 1 holds 0, which gives the flat list
// {1, 0}.
TEST(RandomOverlayTest, TwoPointsAreLinkedBothWaysOrNotAtAll) {
  int linked = 0;
  for (std::uint64_t seed = 0; seed < 16; ++seed) {
    auto builder = *new_graph_builder(2);
    ASSERT_TRUE(add_random_overlay(2, 4, seed, builder).has_value());
    const auto graph = *finish_csr(std::move(builder));
    if (graph.neighbors.empty()) continue;
    EXPECT_EQ(graph.neighbors, (Ids{1, 0}));
    ++linked;
  }
  EXPECT_GT(linked, 0);
  EXPECT_LT(linked, 16);
}

TEST(RandomOverlayTest, BoundedDegreeAndFixedBySeed) {
  // The rows are returned by value, so they outlive the local builder. EXPECT_ is used because
  // ASSERT_ cannot appear in a lambda that returns a value.
  auto run = [](std::uint64_t seed, std::uint64_t m_random) {
    auto builder = *new_graph_builder(50);
    EXPECT_TRUE(add_random_overlay(50, m_random, seed, builder).has_value());
    return builder.rows();
  };
  const auto rows = run(7, 6);
  for (std::uint32_t p = 0; p < 50; ++p) {
    EXPECT_LE(rows[p].size(), 6u);
    for (const auto q : rows[p]) EXPECT_NE(q, p);
  }
  EXPECT_EQ(run(7, 6), rows);
  EXPECT_NE(run(8, 6), rows);
  for (const auto& row : run(7, 0)) EXPECT_TRUE(row.empty());
}

// Links go both ways between neighbours in the list: 17 gets 5 and 40, while 5 and 40 get only 17
// and no link closes the chain into a ring. A builder of 41 nodes is the smallest that holds id
// 40; with 20 nodes the ids 5 and 17 fit, so the error has to name 40.
TEST(MedoidChainTest, LinksConsecutiveMedoidsOnly) {
  auto builder = *new_graph_builder(41);
  ASSERT_TRUE(link_medoid_chain({5, 17, 40}, builder).has_value());
  EXPECT_EQ(builder.rows()[5], Ids{17});
  EXPECT_EQ(builder.rows()[17], (Ids{5, 40}));
  EXPECT_EQ(builder.rows()[40], Ids{17});
  auto small = *new_graph_builder(20);
  EXPECT_EQ(link_medoid_chain({5, 17, 40}, small).error().message(),
            "graph node 40 is outside the builder's 20-node range");
}

// An index with global traversal: 1200 points over attributes of 4 and 3 codes.
LorixConfig traversal_config(LorixMetric metric = LorixMetric::L2) {
  auto config = default_config(metric);
  config.exact_scan_threshold = 0;
  // The filters used below fall on either side of these two values: one matching about 1/6 of the
  // points lies between them and is expected to use the binary prefilter, one matching about 3/4
  // lies above sigma_high and is expected to walk the global graph.
  config.sigma_low = 0.05f;
  config.sigma_high = 0.5f;
  config.m_local = 8;
  config.m_greedy = 4;
  config.beam_width = 24;
  // With beam_width 24 this gives a shortlist of 2 * 24 = 48 points, the figure the prefilter test
  // checks its match count against.
  config.binary_rerank_factor = 2;
  return config;
}

// The 4 * 3 = 12 attribute combinations get about 100 points each. Seeds are fixed, so repeated
// calls return equal stores, which the tests that compare two builds depend on.
PointStore traversal_points() {
  return testing::make_store(testing::random_vectors(1200, 16, 81), 16,
                             testing::random_columns(1200, {4, 3}, 82));
}

// With two medoids each cell has just one other cell to name, so per_cell is 1. The table holds
// cell numbers and not point ids: cell 0 names cell 1, whose medoid is point 2.
TEST(TargetTableTest, TwoCellsNameEachOther) {
  const auto store = testing::make_store({0.0f, 1.0f, 5.0f, 9.0f}, 1);
  const auto sq8 = train_sq8(store);
  auto table = build_target_table({0, 2}, sq8, traversal_config(), 4);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->per_cell, 1u);
  EXPECT_EQ(table->cells, (Ids{1, 0}));
}

TEST(TargetTableTest, SampleCoversEveryCellWhenLargeEnough) {
  auto store = testing::make_store(testing::random_vectors(12, 3, 5), 3);
  const auto sq8 = train_sq8(store);
  auto config = traversal_config();
  std::vector<std::uint32_t> medoids(12);
  // Each point is the medoid of its own cell, so cell numbers and point ids coincide.
  for (std::uint32_t i = 0; i < 12; ++i) medoids[i] = i;
  auto exhaustive = build_target_table(medoids, sq8, config, 64);
  // A limit of 0 moves the same input off exact ranking. The two tables must then agree entry by
  // entry, in order as well as in content.
  config.cross_cell_exact_ranking_limit = 0;
  auto sampled = build_target_table(medoids, sq8, config, 64);
  ASSERT_TRUE(exhaustive.has_value() && sampled.has_value());
  EXPECT_EQ(sampled->cells, exhaustive->cells);
  // The targets of cell r are the per_cell entries that start at r * per_cell, and a cell must not
  // list itself.
  for (std::uint32_t r = 0; r < 12; ++r) {
    for (std::uint64_t t = 0; t < exhaustive->per_cell; ++t)
      EXPECT_NE(exhaustive->cells[r * exhaustive->per_cell + t], r);
  }
}

TEST(GlobalTraversalBuildTest, CrossCellEdgesLeaveTheirCell) {
  auto config = traversal_config();
  // Without the random overlay, an edge that is not local can come only from the cross-cell step
  // or the medoid chain, so the checks below can sort edges into these kinds.
  config.m_random = 0;
  auto index = build_index(traversal_points(), config);
  ASSERT_TRUE(index.has_value()) << index.error().display();
  // Rebuild the local edges alone to tell them apart from the cross-cell ones.
  auto local = *new_graph_builder(index->points.n);
  // Uses the points and cells held by the built index, not the generated store, so that ids here
  // mean the same as in index->graph.
  ASSERT_TRUE(build_local_graphs(index->points, index->tree.cells, config, local).has_value());
  const auto local_csr = *snapshot_csr(local);
  std::set<std::pair<std::uint32_t, std::uint32_t>> chain;
  for (std::size_t i = 0; i + 1 < index->medoids.size(); ++i) {
    // Chain links are stored in both directions because the graph rows hold directed edges.
    chain.insert({index->medoids[i], index->medoids[i + 1]});
    chain.insert({index->medoids[i + 1], index->medoids[i]});
  }
  std::uint64_t cross = 0;
  for (std::uint32_t p = 0; p < index->points.n; ++p) {
    const auto own = local_csr.row(p);
    for (const auto q : index->graph.row(p)) {
      // The binary search relies on sorted rows in the snapshot. Edges found there are local and
      // are skipped; what remains has to leave its cell.
      if (std::binary_search(own.begin(), own.end(), q)) continue;
      EXPECT_NE(index->point_cell[p], index->point_cell[q]) << p << "->" << q;
      // Chain edges also cross cells but are not counted, so the total below shows that the other
      // cross-cell edges alone average more than one per point.
      cross += !chain.contains({p, q});
    }
  }
  EXPECT_GT(cross, index->points.n);
  EXPECT_NE(index->global_medoid, 0u);
}

TEST(GlobalTraversalBuildTest, StrengthAboveTheAttributeCountClamps) {
  std::vector<std::uint32_t> cards(16, 2);
  auto config = traversal_config();
  // No set of 20 attributes can be taken from 16, so the build must succeed with a lower strength
  // instead of failing.
  config.covering_strength = 20;
  auto index = build_index(testing::make_store(testing::random_vectors(300, 4, 3), 4,
                                               testing::random_columns(300, cards, 4)),
                           config);
  ASSERT_TRUE(index.has_value()) << index.error().display();
  // Sixteen two-valued attributes allow 65536 combinations, so 300 random points share few of them
  // and the cell count lies far above this bound.
  EXPECT_GT(index->tree.cells.size(), 100u);
}

TEST(GlobalTraversalBuildTest, SameGraphOnOneTwoAndEightThreads) {
  std::vector<std::string> digests;
  for (const int threads : {1, 2, 8}) {
    tbb::task_arena arena(threads);
    auto index = build_index(traversal_points(), traversal_config(LorixMetric::Cosine), arena);
    ASSERT_TRUE(index.has_value()) << index.error().display();
    // Hex digests have a fixed length, so joining them is unambiguous, with the medoid of varying
    // length placed last. The run on one thread serves as the reference.
    digests.push_back(testing::digest(index->graph.neighbors) +
                      testing::digest(index->graph.offsets) + testing::digest(index->binary.words) +
                      std::to_string(index->global_medoid));
  }
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_EQ(digests[0], digests[2]);
}

// The index is built once and shared through a static pointer, since gtest makes a new fixture
// object for each test. Tests must treat it as read-only, or a change would leak into those that
// run later.
class OptionalPathsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto index = build_index(traversal_points(), traversal_config());
    ASSERT_TRUE(index.has_value()) << index.error().display();
    index_ = new LorixIndex(std::move(*index));
  }
  static void TearDownTestSuite() { delete index_; }
  static LorixIndex* index_;
};
LorixIndex* OptionalPathsTest::index_ = nullptr;

// Counts whole cells, because a filter is matched per cell and not per point.
std::uint64_t matching(const LorixIndex& index, const std::vector<FilterClause>& filter) {
  std::uint64_t h = 0;
  for (const auto c : collect_matching_cells(index.tree, filter))
    h += index.tree.cells[c].points.size();
  return h;
}

TEST_F(OptionalPathsTest, GlobalTraversalForBroadFiltersOverSeveralCells) {
  // Without a multi-cell scan bound a broad filter over several cells walks the graph.
  LorixIndex unbounded = *index_;
  // Set on the copy, so the shared index keeps its own limit for the other tests.
  unbounded.config.multi_cell_scan_limit = 0;
  const std::vector<FilterClause> filter = {{0, {0, 1, 2}}};  // about 3/4 of the points
  for (int round = 0; round < 5; ++round) {
    const auto query = testing::random_vectors(1, 16, 90 + round);
    auto result = filtered_search_with_path(unbounded, query, 10, filter);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->candidates.size(), 10u);
    EXPECT_EQ(result->path, SearchPath::GlobalGraph);
    // Codes in column 0 run from 0 to 3 and the filter admits 0 to 2, so 3 is the one code that
    // would show a leak.
    for (const auto& c : result->candidates) EXPECT_NE(index_->points.columns[0][c.id], 3u);
  }
}

TEST_F(OptionalPathsTest, BinaryPrefilterForMediumFilters) {
  const std::vector<FilterClause> filter = {{0, {1}}, {1, {0, 2}}};  // about 1/6 of the points
  const auto h = matching(*index_, filter);
  // The match count, about 1200 / 6 = 200, must exceed the shortlist of 48; a shortlist that
  // covers all matches would take the exact path instead, as the next test shows.
  ASSERT_GT(h, 2 * 24u);
  const auto query = testing::random_vectors(1, 16, 95);
  auto result = filtered_search_with_path(*index_, query, 7, filter);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->path, SearchPath::BinaryPrefilter);
  EXPECT_EQ(result->candidates.size(), 7u);
  EXPECT_TRUE(std::is_sorted(result->candidates.begin(), result->candidates.end(), candidate_less));
}

TEST_F(OptionalPathsTest, ShortlistCoveringEveryPointTakesTheExactPath) {
  const std::vector<FilterClause> filter = {{0, {1}}, {1, {0, 2}}};
  const auto cells = collect_matching_cells(index_->tree, filter);
  const auto h = matching(*index_, filter);
  const auto query = testing::random_vectors(1, 16, 96);
  // With factor 1 the shortlist holds L points.
  LorixIndex factor_one = *index_;
  factor_one.config.binary_rerank_factor = 1;
  // The last argument is L. At L = h the shortlist would keep every matching point, so scoring
  // codes first saves nothing and an exact scan is expected; at h - 1 one point is left out and
  // the prefilter applies.
  auto at_h = score_binary_codes(factor_one, query, cells, h, 5, h);
  ASSERT_TRUE(at_h.has_value());
  EXPECT_EQ(at_h->path, SearchPath::ExactScan);
  auto below = score_binary_codes(factor_one, query, cells, h, 5, h - 1);
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(below->path, SearchPath::BinaryPrefilter);
  EXPECT_EQ(below->candidates.size(), 5u);
  EXPECT_EQ(score_binary_codes(factor_one, std::vector<float>(8, 0.0f), cells, h, 5, h - 1)
                .error()
                .message(),
            "query length 8 must equal binary-code dimension 16");
}

TEST_F(OptionalPathsTest, SearchesAreTheSameOnAnyThreadCount) {
  // The shared index was built without naming an arena and this one on two threads, so equal
  // results tie the searches to the data and not to the scheduling.
  tbb::task_arena two(2);
  auto again = build_index(traversal_points(), traversal_config(), two);
  ASSERT_TRUE(again.has_value());
  const auto query = testing::random_vectors(1, 16, 97);
  for (const auto& filter :
       {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {0, 1, 2}}}}) {
    EXPECT_EQ(filtered_search_with_path(*index_, query, 10, filter)->candidates,
              filtered_search_with_path(*again, query, 10, filter)->candidates);
  }
}

}  // namespace
}  // namespace keldorn::lorix_ann
