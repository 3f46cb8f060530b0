/*
 * Checks filtered search from the filter to the ranked answer. A filter is normalised and resolved
 * to the cells that match it, choose_strategy picks a scan or a graph walk from the share of
 * matching points and the number of cells, and candidates come back ordered by distance and then
 * id. Scans must equal a brute-force reference bit for bit, while graph walks must carry exact
 * distances and reach a minimum recall. The checked-query and exact entry points are held to the
 * answers of the plain search.
 */
#include "lorix-ann/filtered_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "lorix-ann/build_index.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/scoring.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

using Clauses = std::vector<FilterClause>;

TEST(NormalizeFilterTest, SortsDeduplicatesAndIntersects) {
  // Clauses on one attribute are intersected: {3, 5} and {3, 7} leave {3}, and the result is
  // ordered by attribute.
  EXPECT_EQ(normalize_filter({{2, {5, 3, 5}}, {0, {9}}, {2, {3, 7}}}),
            (Clauses{{0, {9}}, {2, {3}}}));
  // A contradiction keeps its clause with no codes, which matches nothing. Dropping the clause
  // would turn it into the empty filter, which matches every point.
  EXPECT_EQ(normalize_filter({{2, {1}}, {2, {4}}}), (Clauses{{2, {}}}));
  EXPECT_EQ(normalize_filter({}), Clauses{});
}

// Here h is the number of points that pass the filter out of n, and matched is the number of cells
// they lie in out of cells.
struct StrategyCase {
  const char* name;
  std::uint64_t h;
  std::uint64_t n;
  std::uint64_t matched;
  std::uint64_t cells;
  LorixMetric metric;
  Strategy expected;
};

class ChooseStrategyTest : public ::testing::TestWithParam<StrategyCase> {};

TEST_P(ChooseStrategyTest, UnderTheDefaults) {
  const auto& c = GetParam();
  EXPECT_EQ(choose_strategy(default_config(c.metric), c.h, c.n, c.matched, c.cells), c.expected);
}

// The share h / n is tried on both sides of its limit: 999 of 1000000 is narrow and scanned, 1000
// is already broad. Among broad filters a single large cell or all cells lead to the graph,
// several cells to the prefilter unless they hold too many points, as with 600000.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseStrategyTest,
    ::testing::Values(
        StrategyCase{"ThreeOfTenCells", 30000, 100000, 3, 10, LorixMetric::L2,
                     Strategy::BinaryPrefilter},
        StrategyCase{"OneCellOf30000", 30000, 100000, 1, 10, LorixMetric::L2,
                     Strategy::GraphSearch},
        StrategyCase{"AllCells", 100000, 100000, 10, 10, LorixMetric::L2, Strategy::GraphSearch},
        StrategyCase{"SeveralCellsOverTheScanLimit", 600000, 1000000, 5, 10, LorixMetric::L2,
                     Strategy::GraphSearch},
        StrategyCase{"BroadButSmall", 20000, 100000, 1, 10, LorixMetric::Cosine,
                     Strategy::BinaryPrefilter},
        StrategyCase{"SelectivityAtSigmaHighIsBroad", 1000, 1000000, 1, 10, LorixMetric::L2,
                     Strategy::BinaryPrefilter},
        StrategyCase{"Narrow", 999, 1000000, 1, 10, LorixMetric::L2, Strategy::ExactScan},
        StrategyCase{"InnerAlwaysScans", 100000, 100000, 10, 10, LorixMetric::Inner,
                     Strategy::ExactScan}),
    [](const auto& info) { return std::string(info.param.name); });

// A share of 25 / 100 equals sigma_low and still counts as narrow. At 30 / 100, between the
// limits, one cell is walked and two are prefiltered. The zero threshold keeps these small counts
// from being settled by size alone.
TEST(ChooseStrategyTest, SigmaLowIsNarrowAndBetweenIsMedium) {
  auto config = default_config(LorixMetric::L2);
  config.sigma_low = 0.25f;
  config.sigma_high = 0.5f;
  config.exact_scan_threshold = 0;
  EXPECT_EQ(choose_strategy(config, 25, 100, 1, 4), Strategy::ExactScan);
  EXPECT_EQ(choose_strategy(config, 30, 100, 1, 4), Strategy::GraphSearch);
  EXPECT_EQ(choose_strategy(config, 30, 100, 2, 4), Strategy::BinaryPrefilter);
}

// Brute force over the matching points with the metric's distance: ascending by distance
// (total order), then id; the query already scaled for Cosine.
std::vector<Candidate> brute_force(const LorixIndex& index, std::span<const float> query,
                                   std::uint64_t k, const Clauses& filter) {
  // Works on a copy, because normalising happens in place. The index rows were scaled at build
  // time, so for Cosine the query has to be scaled too before the distances can match.
  std::vector<float> q(query.begin(), query.end());
  if (index.config.metric == LorixMetric::Cosine) {
    EXPECT_TRUE(normalize_rows(q, q.size()).has_value());
  }
  std::vector<Candidate> all;
  for (std::uint32_t p = 0; p < index.points.n; ++p) {
    bool pass = true;
    // A point must satisfy every clause, and within a clause any one of its codes is enough. A
    // clause without codes therefore lets nothing through.
    for (const auto& clause : filter) {
      const auto code = index.points.columns[clause.attribute][p];
      pass =
          pass && std::find(clause.codes.begin(), clause.codes.end(), code) != clause.codes.end();
    }
    if (pass) all.push_back({p, metric_distance(index.config.metric, q, index.points.row(p))});
  }
  // Sorting comes before the cut, so that a tie at position k is settled in favour of the lower
  // id.
  sort_candidates(all);
  if (all.size() > k) all.resize(k);
  return all;
}

// The packed sort orders as a comparison sort does, below and above the length from
// which it counts bytes, over values that share some or all of their bytes.
TEST(SortPackedTest, OrdersAsAComparisonSortDoes) {
  // A value is the base with random bits under the mask. A zero mask repeats one value throughout,
  // and 0x1ffff varies only the low 17 bits below a constant upper half, so whole bytes are shared
  // by all values.
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t mask;  // the bits that vary
    std::uint64_t base;
  };
  // Lengths 511 and 512 lie on either side of the switch to counting bytes. The masks then leave
  // leading, middle or all bytes constant, where a pass over such a byte has nothing to order and
  // must not disturb what is already sorted.
  const Case cases[] = {
      {"short random", 100, ~std::uint64_t{0}, 0},
      {"just below the counted length", 511, ~std::uint64_t{0}, 0},
      {"at the counted length", 512, ~std::uint64_t{0}, 0},
      {"long random", 5000, ~std::uint64_t{0}, 0},
      {"one key, ids apart", 3000, 0x1ffff, std::uint64_t{0xbf800000} << 32},
      {"keys apart in their low bytes", 3000, 0xffff00000fff, std::uint64_t{0x3f} << 56},
      {"every value alike", 2000, 0, 0x0123456789abcdef},
      {"few values, many copies", 2000, 0x0300000000000003, 0},
  };
  std::mt19937_64 gen(17);
  for (const Case& c : cases) {
    std::vector<std::uint64_t> values(c.size);
    for (auto& v : values) v = c.base | (gen() & c.mask);
    std::vector<std::uint64_t> want = values;
    std::sort(want.begin(), want.end());
    sort_packed(values);
    EXPECT_EQ(values, want) << c.name;
  }
}

class SearchExactnessTest : public ::testing::TestWithParam<LorixMetric> {};

TEST_P(SearchExactnessTest, RandomFiltersMatchBruteForce) {
  constexpr std::uint64_t kDim = 12;
  // Coarse values make exact distance ties common.
  auto vectors = testing::random_vectors(3000, kDim, 31);
  // Rounding to halves, 0.37 to 0.5 for example, leaves few distinct values per component, so
  // equal distances occur and the order by id is really tested.
  for (auto& v : vectors) v = std::round(v * 2.0f) / 2.0f;
  // With 3000 points the default threshold keeps the index scan-only for every metric, which is
  // why exact equality can be demanded below.
  auto index = build_index(
      testing::make_store(std::move(vectors), kDim, testing::random_columns(3000, {5, 4, 3}, 32)),
      default_config(GetParam()));
  ASSERT_TRUE(index.has_value()) << index.error().display();
  std::mt19937 gen(33);
  for (int round = 0; round < 60; ++round) {
    Clauses filter;
    // Each attribute is left out about half the time. Codes are drawn from 0 to 5 although the
    // columns have only 5, 4 and 3 values, so some filters name codes that no point has and may
    // match nothing.
    for (std::uint64_t a = 0; a < 3; ++a) {
      if (gen() % 2 == 0) continue;
      FilterClause clause{a, {}};
      const int codes = 1 + gen() % 3;
      for (int i = 0; i < codes; ++i) clause.codes.push_back(gen() % 6);
      filter.push_back(clause);
    }
    filter = normalize_filter(std::move(filter));
    const auto query = testing::random_vectors(1, kDim, 100 + round);
    const std::uint64_t k = 1 + gen() % 40;
    auto result = filtered_search(*index, query, k, filter);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const auto expected = brute_force(*index, query, k, filter);
    ASSERT_EQ(result->size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ((*result)[i].id, expected[i].id) << "round " << round << " rank " << i;
      // Comparing the bits also tells 0.0 from -0.0, which an ordinary comparison would treat as
      // equal.
      EXPECT_EQ(std::bit_cast<std::uint32_t>((*result)[i].distance),
                std::bit_cast<std::uint32_t>(expected[i].distance));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Metrics, SearchExactnessTest,
                         ::testing::Values(LorixMetric::L2, LorixMetric::Inner,
                                           LorixMetric::Cosine),
                         [](const auto& info) {
                           switch (info.param) {
                             case LorixMetric::L2:
                               return std::string("L2");
                             case LorixMetric::Inner:
                               return std::string("Inner");
                             default:
                               return std::string("Cosine");
                           }
                         });

// One small cosine index shared by the edge cases: 200 points of dimension 4 with three
// attributes, rebuilt from fixed seeds for each test.
class SearchEdgeCasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = build_index(testing::make_store(testing::random_vectors(200, 4, 41), 4,
                                                 testing::random_columns(200, {3, 3, 2}, 42)),
                             default_config(LorixMetric::Cosine));
    // A fatal failure here keeps the test body from running on an empty index.
    ASSERT_TRUE(index.has_value());
    index_ = std::move(*index);
  }
  LorixIndex index_;
};

// A wrong length, a value that is not finite and an unknown attribute are errors. An empty code
// list and a k of 0 are valid requests with empty answers.
TEST_F(SearchEdgeCasesTest, QueryAndFilterChecks) {
  const std::vector<float> q = {0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(filtered_search(index_, std::vector<float>(5, 0.0f), 3, {}).error().message(),
            "query dimension 5 does not match index dimension 4");
  EXPECT_EQ(
      filtered_search(index_, std::vector<float>{0.0f, 0.0f, NAN, 0.0f}, 3, {}).error().message(),
      "query value at flat index 2 must be finite with absolute magnitude at most "
      "3.260954359149178e18 for dimension 4, got NaN");
  // Three attributes are numbered 0 to 2, so 3 is the first index refused and 2 the last one
  // accepted.
  EXPECT_EQ(filtered_search(index_, q, 3, {{3, {0}}}).error().message(),
            "attribute index 3 is out of range for 3 attributes");
  EXPECT_TRUE(filtered_search(index_, q, 3, {{2, {0}}}).has_value());
  EXPECT_TRUE(filtered_search(index_, q, 3, {{2, {}}})->empty());
  EXPECT_TRUE(filtered_search(index_, q, 0, {})->empty());
}

TEST_F(SearchEdgeCasesTest, KAboveMatchesReturnsAllOfThem) {
  const std::vector<float> q = {0.1f, 0.2f, 0.3f, 0.4f};
  const Clauses filter = {{0, {1}}, {2, {0}}};
  std::uint64_t h = 0;
  // Counts the matches straight from the columns, independent of the cells the search goes
  // through.
  for (std::uint64_t p = 0; p < 200; ++p)
    h += index_.points.columns[0][p] == 1 && index_.points.columns[2][p] == 0;
  // Asking for ten more than exist must neither fail nor pad the answer; it returns the h matches
  // in candidate order.
  auto result = filtered_search(index_, q, h + 10, filter);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->size(), h);
  EXPECT_TRUE(std::is_sorted(result->begin(), result->end(), candidate_less));
}

// The exact entry point refuses what the search refuses, with its words, and answers as
// the search does, over every filter and k up to past all points.
TEST_F(SearchEdgeCasesTest, TheExactSearchChecksAndAnswersAsTheSearchDoes) {
  // One entry for each kind of refusal: wrong length, bad value, unknown attribute. The texts are
  // compared with those of the plain search, so the two entry points cannot drift apart.
  const std::vector<std::pair<std::vector<float>, Clauses>> refused = {
      {std::vector<float>(5, 0.0f), {}},
      {{0.0f, 0.0f, NAN, 0.0f}, {}},
      {{0.1f, 0.2f, 0.3f, 0.4f}, {{3, {0}}}}};
  for (const auto& [query, filter] : refused) {
    EXPECT_EQ(exact_filtered_search(index_, query, 3, filter).error().message(),
              filtered_search(index_, query, 3, filter).error().message());
  }
  const std::vector<float> q = {0.1f, -0.2f, 0.3f, 0.4f};
  // The filters stand for all points, a few points and none. Of the k values, 200 asks for exactly
  // every point and 500 for more than there are.
  for (const Clauses& filter : {Clauses{}, Clauses{{0, {1}}, {2, {0}}}, Clauses{{2, {}}}}) {
    for (const std::uint64_t k : {0u, 5u, 200u, 500u}) {
      auto exact = exact_filtered_search(index_, q, k, filter);
      auto searched = filtered_search(index_, q, k, filter);
      ASSERT_TRUE(exact.has_value() && searched.has_value());
      EXPECT_EQ(*exact, *searched) << "k " << k;
    }
  }
  // A zero cosine query fails only once a point matches and one is asked for.
  EXPECT_TRUE(exact_filtered_search(index_, std::vector<float>(4, 0.0f), 0, {})->empty());
}

// A query checked once refuses what the search refuses, with its words, and answers the
// cost estimate and the exact scan as the calls that check it themselves.
TEST_F(SearchEdgeCasesTest, ACheckedQueryAnswersAsTheQueryItWasMadeFrom) {
  EXPECT_EQ(check_query(index_, std::vector<float>(5, 0.0f), {}).error().message(),
            filtered_search(index_, std::vector<float>(5, 0.0f), 3, {}).error().message());
  EXPECT_EQ(
      check_query(index_, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, {{3, {0}}}).error().message(),
      "attribute index 3 is out of range for 3 attributes");
  const std::vector<float> q = {0.1f, -0.2f, 0.3f, 0.4f};
  for (const Clauses& filter : {Clauses{}, Clauses{{0, {1}}, {2, {0}}}, Clauses{{2, {}}}}) {
    // The filter is checked once and the result is used for the scan and for every k, so this also
    // shows that neither call uses it up.
    auto checked = check_query(index_, q, filter);
    ASSERT_TRUE(checked.has_value());
    // The form taking a checked query returns its answer directly, while the form taking raw input
    // returns a result that may hold an error and has to be dereferenced.
    EXPECT_EQ(exact_filtered_scan(index_, *checked), *exact_filtered_scan(index_, q, filter));
    for (const std::uint64_t k : {1u, 5u, 200u}) {
      EXPECT_EQ(exact_scan_is_cheaper(index_, *checked, k),
                *exact_scan_is_cheaper(index_, q, k, filter))
          << "k " << k;
    }
  }
}

// A zero query has no direction, so every point is given distance 1. All of them tie and the order
// by id decides, which yields points 0 to 4.
TEST_F(SearchEdgeCasesTest, ZeroCosineQueryReturnsTheLowestIds) {
  auto result = filtered_search(index_, std::vector<float>(4, 0.0f), 5, {});
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ((*result)[i], (Candidate{i, 1.0f}));
}

// The path chooser end to end, at a scale a unit test can build: thresholds lowered so that
// a 10-cell index of 1000 points behaves like the 100000-point example.
TEST(SearchPathTest, SeveralCellsScanAndOneLargeCellWalksItsGraph) {
  auto config = default_config(LorixMetric::L2);
  config.exact_scan_threshold = 200;
  config.multi_cell_scan_limit = 5000;
  config.m_local = 8;
  config.beam_width = 16;
  AttributeColumn codes(1000);
  // Code 0 gets the first 300 points, and the other 700 spread over codes 1 to 9 with about 78
  // each.
  for (std::uint32_t i = 0; i < 1000; ++i) codes[i] = i < 300 ? 0 : 1 + i % 9;
  auto index =
      build_index(testing::make_store(testing::random_vectors(1000, 8, 51), 8, {codes}), config);
  ASSERT_TRUE(index.has_value());
  const auto query = testing::random_vectors(1, 8, 52);
  // Codes 1, 2 and 3 hold 78 + 77 + 77 = 232 points. That is above the threshold of 200, so the
  // scan is chosen because several cells match and they stay below the limit of 5000.
  auto several = filtered_search_with_path(*index, query, 10, {{0, {1, 2, 3}}});
  ASSERT_TRUE(several.has_value());
  EXPECT_EQ(several->path, SearchPath::ExactScan);
  // A single cell of 300 points is above the threshold, so its graph is walked.
  auto one = filtered_search_with_path(*index, query, 10, {{0, {0}}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->path, SearchPath::CellGraph);
  EXPECT_EQ(one->candidates.size(), 10u);
  // Graph results carry exact distances and a high overlap with the exact answer.
  const auto exact = exact_rerank(*index, query, std::vector<std::uint64_t>{0}, 10);
  std::size_t overlap = 0;
  for (const auto& c : one->candidates) {
    EXPECT_EQ(c.distance, l2_squared(query, index->points.row(c.id)));
    // Candidates compare by id and distance together, so a right id with an inexact distance would
    // not count.
    overlap += std::count(exact.candidates.begin(), exact.candidates.end(), c);
  }
  EXPECT_GE(overlap, 8u);
}

TEST(SearchPathTest, SingleCellOfOnePointAnswersByGraph) {
  auto config = default_config(LorixMetric::L2);
  config.exact_scan_threshold = 0;
  // With both limits at 0 any share of matches is broad, and a zero threshold rules out a scan for
  // small counts. Only the graph is left, even for a cell of one point.
  config.sigma_low = 0.0f;
  config.sigma_high = 0.0f;
  auto index = build_index(testing::make_store({1.0f, 5.0f, 6.0f}, 1, {{0, 1, 1}}), config);
  ASSERT_TRUE(index.has_value());
  auto result = filtered_search_with_path(*index, std::vector<float>{0.0f}, 3, {{0, {0}}});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->path, SearchPath::CellGraph);
  // Of the points 1, 5 and 6 only the first has code 0. Its squared distance to the query 0 is 1,
  // and k = 3 must not bring in points from the other cell.
  EXPECT_EQ(result->candidates, (std::vector<Candidate>{{0, 1.0f}}));
}

// Runs for the two metrics that build a graph; Inner is always scanned and has no recall to
// measure.
class GraphRecallTest : public ::testing::TestWithParam<LorixMetric> {};

// One cell of 3000 random points walked by its graph with a narrow beam: the ten nearest
// found against the exact ten, over 100 queries. A weaker local graph shows here first.
TEST_P(GraphRecallTest, LargeCellFindsTheExactNeighbours) {
  constexpr std::uint64_t kPoints = 3000;
  constexpr std::uint64_t kDim = 24;
  auto config = default_config(GetParam());
  config.exact_scan_threshold = 0;
  config.m_local = 16;
  config.beam_width = 32;
  config.vamana_alpha = 1.2f;
  // The column is all zeros, so every point falls into one cell and the walk has to cover the
  // whole set. With m_local at 16 the graph is far from complete, and the result depends on which
  // neighbours were chosen.
  auto index = build_index(testing::make_store(testing::random_vectors(kPoints, kDim, 61), kDim,
                                               {AttributeColumn(kPoints, 0)}),
                           config);
  ASSERT_TRUE(index.has_value()) << index.error().display();
  std::size_t found = 0;
  constexpr int kQueries = 100;
  for (int q = 0; q < kQueries; ++q) {
    const auto query = testing::random_vectors(1, kDim, 1000 + q);
    auto walk = filtered_search_with_path(*index, query, 10, {{0, {0}}});
    ASSERT_TRUE(walk.has_value()) << walk.error().display();
    // If the chooser fell back to a scan, the recall would be perfect and the test would say
    // nothing about the graph.
    ASSERT_EQ(walk->path, SearchPath::CellGraph);
    const auto exact = exact_rerank(*index, query, std::vector<std::uint64_t>{0}, 10);
    for (const auto& c : walk->candidates) {
      found += std::count(exact.candidates.begin(), exact.candidates.end(), c);
    }
  }
  // The 100 queries ask for 1000 neighbours in total, so the floors allow at most 30 misses for L2
  // and 150 for Cosine. Points and queries come from fixed seeds.
  const double recall = static_cast<double>(found) / (10.0 * kQueries);
  EXPECT_GE(recall, GetParam() == LorixMetric::L2 ? 0.97 : 0.85);
}

INSTANTIATE_TEST_SUITE_P(Metrics, GraphRecallTest,
                         ::testing::Values(LorixMetric::L2, LorixMetric::Cosine),
                         [](const auto& info) {
                           return std::string(info.param == LorixMetric::L2 ? "L2" : "Cosine");
                         });

// A scan of every point large enough to run on several threads answers each point with
// the distance it has alone, in the cells' order, and its k first in candidate order,
// lower ids first among the copies of the query, for every metric and with a filter.
TEST(ExactScanTest, LargeScanMatchesThePointByPointDistancesInScanOrder) {
  constexpr std::uint64_t kPoints = 30000;
  constexpr std::uint64_t kDim = 16;
  VectorData vectors = testing::random_vectors(kPoints, kDim, 71);
  const auto query = testing::random_vectors(1, kDim, 73);
  // Every third point meets the query in its first four components only.
  for (std::uint64_t p = 0; p < kPoints; p += 3) {
    // Clears components 4 to 15 of the row, so a third of the points are mostly zeros and the rest
    // dense.
    std::fill(vectors.begin() + p * kDim + 4, vectors.begin() + (p + 1) * kDim, 0.0f);
  }
  // None of these ids is a multiple of three, so the copies replace full rows only. All four have
  // the same distance to the query under each metric and can be told apart by id alone.
  for (const std::uint64_t p : {100, 7000, 21001, 29000}) {
    std::copy(query.begin(), query.end(), vectors.begin() + p * kDim);
  }
  for (const LorixMetric metric : {LorixMetric::L2, LorixMetric::Cosine, LorixMetric::Inner}) {
    auto config = default_config(metric);
    // The default threshold of 20000 is below this point count; raising it keeps the L2 and Cosine
    // indexes scan-only like Inner.
    config.exact_scan_threshold = kPoints;
    auto index = build_index(
        testing::make_store(vectors, kDim, testing::random_columns(kPoints, {3}, 72)), config);
    ASSERT_TRUE(index.has_value()) << index.error().display();
    for (const Clauses& filter : {Clauses{}, Clauses{{0, {0, 2}}}}) {
      auto checked = check_query(*index, query, filter);
      ASSERT_TRUE(checked.has_value());
      // Distances are taken from the query as the check prepared it, not from the raw values, so
      // the reference sees the same input as the scan.
      const auto q = checked->distance_query();
      const double norm = query_norm_of(*index, q);
      std::vector<Candidate> expected;
      // Built cell by cell in the order the checked query lists them, because the scan promises
      // this order and not ascending ids.
      for (const auto c : checked->cells()) {
        for (const auto p : index->tree.cells[c].points) {
          expected.push_back({p, exact_distance(*index, q, norm, p)});
        }
      }
      // The filter keeps about two thirds of the points, near 20000. This makes sure that both
      // rounds still scan a large set.
      ASSERT_GE(expected.size(), 16384u);
      EXPECT_EQ(exact_filtered_scan(*index, *checked), expected)
          << "metric " << static_cast<int>(metric) << " clauses " << filter.size();
      // Sorted only after the comparison in scan order; from here on the list is the reference for
      // the first k.
      sort_candidates(expected);
      for (const std::uint64_t k : {1u, 3u, 50u, 5000u, 20000u}) {
        // The largest k can exceed what the filter leaves, and the slice below would then run past
        // the end.
        if (k > expected.size()) continue;
        const std::vector<Candidate> want(expected.begin(), expected.begin() + k);
        EXPECT_EQ(exact_filtered_first(*index, *checked, k), want)
            << "metric " << static_cast<int>(metric) << " clauses " << filter.size() << " k " << k;
        // The two entry points must agree on every k, from a single best candidate up to most of
        // the scanned points.
        EXPECT_EQ(exact_filtered_search(*index, *checked, k), want)
            << "metric " << static_cast<int>(metric) << " clauses " << filter.size() << " k " << k;
      }
    }
  }
}

}  // namespace
}  // namespace keldorn::lorix_ann
