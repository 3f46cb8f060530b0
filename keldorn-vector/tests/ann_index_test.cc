/*
 * Tests building an index from rows and searching it, including the exact text of each refusal.
 * Build tests cover which failure is reported first and that input order does not matter. Search
 * tests use small hand-computed distances per metric, then compare larger seeded indexes with an
 * exact scan or with a full sort of the matching hits. The two error suites are table driven: each
 * case carries its input and the message expected from display().
 */
#include "keldorn-vector/ann_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "keldorn-vector/tests/ann_test_rows.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/filtered_search.h"
#include "lorix-ann/number_text.h"
#include "lorix-ann/point_store.h"

namespace keldorn::vector {
namespace {

AnnRow row(std::uint64_t id, std::vector<float> v, std::vector<std::uint32_t> attrs = {}) {
  return AnnRow{lorix_ann::VectorData(v.begin(), v.end()), id, std::move(attrs)};
}

// attrs may be shorter than rows; a row without an entry gets an empty code list, which suits the
// cases with attr_count 0.
struct BuildErrorCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, std::vector<float>>> rows;  // id, vector
  std::vector<std::vector<std::uint32_t>> attrs;                   // per row
  std::uint64_t attr_count;
  std::string error;
};

class BuildAnnIndexErrorTest : public ::testing::TestWithParam<BuildErrorCase> {};

TEST_P(BuildAnnIndexErrorTest, ReportsTheFirstFailure) {
  const auto& c = GetParam();
  std::vector<AnnRow> rows;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    rows.push_back(row(c.rows[i].first, c.rows[i].second,
                       i < c.attrs.size() ? c.attrs[i] : std::vector<std::uint32_t>{}));
  }
  // Metric 0 and dimension 2 are fixed for the whole table, so a case's vectors are judged against
  // length 2.
  auto built = build_ann_index(std::move(rows), c.attr_count, 0, 2);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().display(), c.error);
}

// The cases pin the order of the checks. Id 9 is the first to appear twice, yet 4 is reported
// because it is the smaller. In the arity case row 1 has too many codes and row 3 too long a
// vector, and the earlier row wins. Row 7 has both faults at once, and there the vector length is
// named before the arity.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildAnnIndexErrorTest,
    ::testing::Values(
        BuildErrorCase{"Empty", {}, {}, 0, "ANN build requires at least one row"},
        BuildErrorCase{"DuplicatesReportTheSmallest",
                       {{9, {1, 0}}, {4, {0, 1}}, {9, {1, 1}}, {4, {2, 2}}},
                       {},
                       0,
                       "ANN build contains duplicate row_id 4"},
        BuildErrorCase{"RowsInInputOrderArityFirst",
                       {{1, {1, 0}}, {2, {0, 1}}, {3, {1, 1, 1}}},
                       {{0, 1}, {0}, {0}},
                       1,
                       "ANN build attribute arity mismatch: expected 1, got 2 for row_id 1"},
        BuildErrorCase{"VectorLengthBeforeCodes",
                       {{7, {1, 0, 0, 0}}},
                       {{0, 1}},
                       1,
                       "ANN build vector dim mismatch: expected 2, got 4 for row_id 7"},
        BuildErrorCase{"LorixRefusal",
                       {{1, {std::numeric_limits<float>::infinity(), 0}}},
                       {},
                       0,
                       "LORIX rejected the index: invalid input: vector value at flat index 0 "
                       "must be finite with absolute magnitude at most " +
                           lorix_ann::exponent_number(lorix_ann::value_bound(2)) +
                           " for dimension 2, got inf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildAnnIndexTest, InputOrderDoesNotChangeTheLayout) {
  auto rows = testing::random_rows(40, 3, {3}, 5, 100);
  // Built from a copy, since the same rows are reordered and used up by the second build.
  auto sorted = build_ann_index(testing::copy_rows(rows), 1, 0, 3);
  std::reverse(rows.begin(), rows.end());
  // The swap leaves an order that is neither ascending nor descending, so handling a plain
  // reversal would not be enough to pass.
  std::swap(rows[3], rows[17]);
  auto shuffled = build_ann_index(std::move(rows), 1, 0, 3);
  ASSERT_TRUE(sorted.has_value() && shuffled.has_value());
  EXPECT_EQ(sorted->row_ids, shuffled->row_ids);
  EXPECT_EQ(sorted->index.original_ids, shuffled->index.original_ids);
  // Forty ids starting at 100 end at 139.
  EXPECT_EQ(sorted->max_row_id, 139u);
  EXPECT_EQ(shuffled->max_row_id, 139u);
}

// Without declared attributes the index still carries one column and puts its points in one cell,
// so filtered and unfiltered indexes share a shape. Asking for 3 hits from one row returns 1.
TEST(BuildAnnIndexTest, SingleRowAndUnfilteredIndexHaveOneCell) {
  std::vector<AnnRow> rows;
  rows.push_back(row(42, {0.5f, 0.25f}));
  auto index = build_ann_index(std::move(rows), 0, 0, 2);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->row_ids, std::vector<std::uint64_t>{42});
  EXPECT_EQ(index->index.tree.cells.size(), 1u);
  EXPECT_EQ(index->index.points.columns.size(), 1u);
  auto hits = search_ann_index(*index, std::vector<float>{0.5f, 0.25f}, 3, {});
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].row_id, 42u);
}

TEST(BuildAnnIndexTest, CosineRowsNeedNotBeUnitLength) {
  std::vector<AnnRow> rows;
  rows.push_back(row(1, {3.0f, 4.0f}));
  // A zero vector has no direction to scale to, and the build must accept it all the same.
  rows.push_back(row(2, {0.0f, 0.0f}));
  rows.push_back(row(3, {-2.0f, 0.0f}));
  auto index = build_ann_index(std::move(rows), 0, 2, 2);
  ASSERT_TRUE(index.has_value()) << index.error().display();
  // (6, 8) points the same way as (3, 4), so row 1 is at cosine distance 0 although neither vector
  // has unit length.
  auto hits = search_ann_index(*index, std::vector<float>{6.0f, 8.0f}, 1, {});
  ASSERT_TRUE(hits.has_value());
  EXPECT_EQ((*hits)[0].row_id, 1u);
  EXPECT_NEAR((*hits)[0].distance, 0.0f, 1e-6);
}

TEST(SearchAnnIndexTest, L2DistanceIsEuclideanAndKAboveMatchesGivesAllMatches) {
  std::vector<AnnRow> rows;
  rows.push_back(row(10, {0, 0}, {0}));
  rows.push_back(row(11, {3, 4}, {1}));
  rows.push_back(row(12, {6, 8}, {1}));
  rows.push_back(row(13, {1, 0}, {0}));
  auto index = build_ann_index(std::move(rows), 1, 0, 2);
  ASSERT_TRUE(index.has_value());
  // The clause keeps rows whose attribute 0 has code 1, which are 11 and 12. Rows 10 and 13 are
  // nearer but have code 0. The distances are sqrt(9 + 16) = 5 and sqrt(36 + 64) = 10, not their
  // squares.
  auto hits = search_ann_index(*index, std::vector<float>{0, 0}, 10, {{0, {1}}});
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].row_id, 11u);
  EXPECT_FLOAT_EQ((*hits)[0].distance, 5.0f);
  EXPECT_EQ((*hits)[1].row_id, 12u);
  EXPECT_FLOAT_EQ((*hits)[1].distance, 10.0f);
  // An empty code list matches no row; it must not be taken for an absent filter.
  auto none = search_ann_index(*index, std::vector<float>{0, 0}, 10, {{0, {}}});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // A code that no row has gives an empty result rather than an error.
  auto unknown = search_ann_index(*index, std::vector<float>{0, 0}, 10, {{0, {7}}});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_TRUE(unknown->empty());
}

// For the query (1, 1) the products are 2 + 1 = 3 for row 2 and 1 for row 1. Negated to -3 and -1,
// the larger product sorts first under the same ascending order as the other metrics.
TEST(SearchAnnIndexTest, InnerProductHitsAreNegatedDotProducts) {
  std::vector<AnnRow> rows;
  rows.push_back(row(1, {1, 0}));
  rows.push_back(row(2, {2, 1}));
  auto index = build_ann_index(std::move(rows), 0, 1, 2);
  ASSERT_TRUE(index.has_value());
  auto hits = search_ann_index(*index, std::vector<float>{1, 1}, 2, {});
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].row_id, 2u);
  EXPECT_FLOAT_EQ((*hits)[0].distance, -3.0f);
  EXPECT_FLOAT_EQ((*hits)[1].distance, -1.0f);
}

// Where the exact scan costs less than the walk, the search answers as the exact scan:
// the k nearest by distance, then point, with and without a filter.
TEST(SearchAnnIndexTest, TheCheaperExactScanAnswersExactly) {
  auto index = build_ann_index(testing::random_rows(3000, 16, {3}, 5), 1, 2, 16);
  ASSERT_TRUE(index.has_value());
  const std::vector<float> query = {0.3f, -0.1f, 0.7f, 0.0f,  0.2f, 0.5f, -0.4f, 0.1f,
                                    0.0f, 0.6f,  0.2f, -0.3f, 0.1f, 0.0f, 0.4f,  0.2f};
  // Records that at least one combination took the exact path; without it the test would pass even
  // if the skip below always applied.
  bool scanned = false;
  for (const std::vector<FilterClause>& filter :
       {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {1}}}}) {
    auto checked = lorix_ann::check_query(index->index, query, filter);
    ASSERT_TRUE(checked.has_value());
    for (const std::uint64_t k : {10u, 200u, 1000u, 2999u}) {
      auto hits = search_ann_index(*index, query, k, filter);
      ASSERT_TRUE(hits.has_value());
      // Where the walk is cheaper the hits need not equal the exact ones, so such a k is left out
      // of the comparison.
      if (!lorix_ann::exact_scan_is_cheaper(index->index, *checked, k)) continue;
      scanned = true;
      auto exact = lorix_ann::exact_filtered_search(index->index, query, k, filter);
      ASSERT_TRUE(exact.has_value());
      ASSERT_EQ(hits->size(), exact->size()) << "k " << k;
      for (std::size_t i = 0; i < hits->size(); ++i) {
        // The exact scan returns point positions, which row_ids translates into the row ids that
        // the search reports.
        EXPECT_EQ((*hits)[i].row_id, index->row_ids[(*exact)[i].id]) << "k " << k << " at " << i;
      }
    }
  }
  EXPECT_TRUE(scanned);
}

// The first m exact hits are the first m of every matching hit sorted by distance and
// then signed row id, whatever the metric and the row ids: rows of a few small counts tie
// in large groups, and row ids below zero do not follow the points' layout.
TEST(FirstExactAnnHitsTest, AreTheFirstOfEveryHitInDistanceAndRowIdOrder) {
  constexpr std::uint16_t kDim = 32;
  constexpr std::uint64_t kRows = 600;
  struct Case {
    const char* name;
    std::uint8_t metric;
    bool ids_below_zero;
    bool cells;  // three cells, whose points interleave their row ids
  };
  const Case cases[] = {
      {"cosine, one cell", 2, false, false},   {"cosine, one cell, ids below zero", 2, true, false},
      {"cosine, three cells", 2, false, true}, {"L2, one cell", 0, false, false},
      {"inner, three cells", 1, false, true},
  };
  for (const Case& c : cases) {
    // Reseeded for each case, and neither ids nor cells draw from the generator, so the five cases
    // use identical vectors and differ just in metric, ids and cells.
    std::mt19937 gen(7);
    std::vector<AnnRow> rows;
    for (std::uint64_t i = 0; i < kRows; ++i) {
      std::vector<float> v(kDim, 0.0f);
      // At most three entries are nonzero, each 1, 2 or 3; a later draw may land on an earlier
      // position. So few values leave few distinct distances, which is what produces the ties.
      for (int j = 0; j < 3; ++j) v[gen() % kDim] = static_cast<float>(1 + gen() % 3);
      // With ids below zero, i = 0, 1, 2, 3 gives 1, -1, 3, -3: even i stay positive and odd i
      // turn negative, so no id repeats. The negative ones are stored as their 64-bit unsigned
      // pattern.
      const std::uint64_t id = c.ids_below_zero && i % 2 == 1
                                   ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(i))
                                   : i + 1;
      std::vector<std::uint32_t> attrs;
      if (c.cells) attrs.push_back(static_cast<std::uint32_t>(i % 3));
      rows.push_back(row(id, std::move(v), std::move(attrs)));
    }
    auto index = build_ann_index(std::move(rows), c.cells ? 1 : 0, c.metric, kDim);
    ASSERT_TRUE(index.has_value()) << c.name;
    EXPECT_EQ(index->rows_follow_points, rows_follow_points(index->row_ids)) << c.name;
    // The expectation is spelled out from the case itself, because the comparison above would also
    // pass if the stored flag and the function were wrong in the same way.
    EXPECT_EQ(index->rows_follow_points, !c.ids_below_zero && !c.cells) << c.name;
    std::vector<float> query(kDim, 0.0f);
    query[1] = 1.0f;
    query[5] = 2.0f;
    // The reference order. Ids are compared as signed: -1 is stored as 2^64 - 1 and would come
    // last if compared unsigned.
    auto before = [](const AnnHit& a, const AnnHit& b) {
      const auto ka = lorix_ann::distance_key(a.distance);
      const auto kb = lorix_ann::distance_key(b.distance);
      return ka != kb ? ka < kb
                      : static_cast<std::int64_t>(a.row_id) < static_cast<std::int64_t>(b.row_id);
    };
    // With three cells the filter keeps codes 0 and 2, which is 400 of the 600 rows. In the
    // one-cell cases no attribute is declared, and the clause meets the single column such an
    // index still has.
    for (const std::vector<FilterClause>& filter :
         {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {0, 2}}}}) {
      auto checked = lorix_ann::check_query(index->index, query, filter);
      ASSERT_TRUE(checked.has_value()) << c.name;
      std::vector<AnnHit> every = exact_ann_hits(*index, *checked);
      // Ensures the reference list is complete before it is sorted and used as the truth.
      ASSERT_EQ(every.size(), checked->matching()) << c.name;
      std::sort(every.begin(), every.end(), before);
      // The last two values ask for exactly all hits and for three more than exist; the second
      // must return the full list and no filler.
      for (const std::uint64_t m : {std::uint64_t{1}, std::uint64_t{5}, std::uint64_t{100},
                                    std::uint64_t{every.size()}, std::uint64_t{every.size() + 3}}) {
        const std::vector<AnnHit> got = first_exact_ann_hits(*index, *checked, m);
        ASSERT_EQ(got.size(), std::min<std::uint64_t>(m, every.size())) << c.name << " m " << m;
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].row_id, every[i].row_id) << c.name << " m " << m << " at " << i;
          // Bits are compared instead of values so that 0.0 and -0.0 count as different and no
          // rounding difference slips through.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i].distance),
                    std::bit_cast<std::uint32_t>(every[i].distance))
              << c.name << " m " << m << " at " << i;
        }
      }
    }
  }
}

// Two squared distances one step apart share their square root: the hits tie, and the
// lower row id comes first although its squared distance is the larger.
TEST(FirstExactAnnHitsTest, EuclideanHitsTiedByTheSquareRootGoByRowId) {
  const float t = 3.4527e-4f;  // t * t is about 2^-23, so 1 + t * t is the float after 1
  std::vector<AnnRow> rows;
  // From the zero query the squared distances are 1 + 2^-23 for row 1, 1 for row 2 and 4 for row
  // 3. The root of the first rounds to 1.0f, which makes rows 1 and 2 tie.
  rows.push_back(row(1, {1.0f, t, 0, 0, 0, 0, 0, 0}));
  rows.push_back(row(2, {1.0f, 0, 0, 0, 0, 0, 0, 0}));
  rows.push_back(row(3, {2.0f, 0, 0, 0, 0, 0, 0, 0}));
  auto index = build_ann_index(std::move(rows), 0, 0, 8);
  ASSERT_TRUE(index.has_value());
  const std::vector<float> query(8, 0.0f);
  auto checked = lorix_ann::check_query(index->index, query, {});
  ASSERT_TRUE(checked.has_value());
  // Asking for one hit is the point of the test: a selection that cut by squared distance would
  // keep row 2 and drop row 1 before the tie could be seen.
  const std::vector<AnnHit> got = first_exact_ann_hits(*index, *checked, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].row_id, 1u);
  EXPECT_EQ(got[0].distance, 1.0f);
}

struct QueryErrorCase {
  const char* name;
  std::vector<float> query;
  std::vector<FilterClause> filter;
  std::string error;
};

class SearchAnnIndexErrorTest : public ::testing::TestWithParam<QueryErrorCase> {};

// The bound in the text is computed for dimension 3, matching the index that the test below
// builds; change both together.
std::string value_error(std::size_t at, const char* got) {
  return "invalid input: query value at flat index " + std::to_string(at) +
         " must be finite with absolute magnitude at most " +
         lorix_ann::exponent_number(lorix_ann::value_bound(3)) + " for dimension 3, got " + got;
}

TEST_P(SearchAnnIndexErrorTest, RefusesTheQuery) {
  const auto& c = GetParam();
  // Eight rows of dimension 3 with one attribute, so attribute index 0 is the only valid one.
  auto index = build_ann_index(testing::random_rows(8, 3, {2}, 1), 1, 0, 3);
  ASSERT_TRUE(index.has_value());
  auto hits = search_ann_index(*index, c.query, 3, c.filter);
  ASSERT_FALSE(hits.has_value());
  EXPECT_EQ(hits.error().display(), c.error);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The short query also holds NaNs, which shows that its length is checked before its values. In
// the attribute case the first clause is valid and the second names attribute 1, so the message
// must come from the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchAnnIndexErrorTest,
    ::testing::Values(
        QueryErrorCase{"NaN", {0.0f, kNaN, 0.0f}, {}, value_error(1, "NaN")},
        QueryErrorCase{"Infinity", {kInf, 0.0f, 0.0f}, {}, value_error(0, "inf")},
        QueryErrorCase{"NegativeInfinity", {0.0f, 0.0f, -kInf}, {}, value_error(2, "-inf")},
        QueryErrorCase{"LengthBeforeValues",
                       {kNaN, kNaN},
                       {},
                       "invalid input: query dimension 2 does not match index dimension 3"},
        QueryErrorCase{"AttributeOutOfRange",
                       {0.0f, 0.0f, 0.0f},
                       {{0, {0}}, {1, {0}}},
                       "invalid input: attribute index 1 is out of range for 1 attributes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldorn::vector
