// The support masks of a sparse cosine index: which indexes keep them, and that every
// search answers with the same candidates and the same distance bits as the same index
// without masks, which measures every point.
#include "lorix-ann/support_masks.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>

#include "lorix-ann/build_index.h"
#include "lorix-ann/filtered_search.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

// Points of `dim` components with `nonzero` of them set at random places (some points
// all zero), the rest zeros of either sign.
VectorData sparse_vectors(std::uint64_t n, std::uint64_t dim, std::uint64_t nonzero,
                          std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  VectorData v(n * dim);
  for (auto& x : v) x = gen() % 2 == 0 ? 0.0f : -0.0f;
  for (std::uint64_t p = 0; p < n; ++p) {
    if (p % 17 == 0) continue;
    for (std::uint64_t k = 0; k < nonzero; ++k) v[p * dim + gen() % dim] = value(gen);
  }
  return v;
}

TEST(SupportMasksTest, KeptForSparseCosinePointsOnly) {
  struct Case {
    const char* name;
    VectorData vectors;
    LorixMetric metric;
    std::uint64_t words;
  };
  const Case cases[] = {
      {"sparse cosine", sparse_vectors(50, 130, 3, 1), LorixMetric::Cosine, 3},
      {"dense cosine", testing::random_vectors(50, 130, 2), LorixMetric::Cosine, 0},
      {"sparse L2", sparse_vectors(50, 130, 3, 3), LorixMetric::L2, 0},
      {"sparse inner", sparse_vectors(50, 130, 3, 4), LorixMetric::Inner, 0},
  };
  for (const Case& c : cases) {
    const PointStore store = testing::make_store(c.vectors, 130);
    const SupportMasks masks = build_support_masks(store, c.metric);
    EXPECT_EQ(masks.words, c.words) << c.name;
    if (masks.empty()) continue;
    std::vector<std::uint64_t> want(masks.words);
    for (std::uint64_t p = 0; p < store.n; ++p) {
      support_of(store.row(p), want);
      for (std::uint64_t w = 0; w < masks.words; ++w) {
        ASSERT_EQ(masks.row(p)[w], want[w]) << c.name << " point " << p;
      }
    }
    // Each component lists its nonzero points in ascending order with their values;
    // a -0 is a zero.
    for (std::uint64_t i = 0; i < store.dim; ++i) {
      std::vector<std::uint32_t> points;
      std::vector<float> values;
      for (std::uint64_t p = 0; p < store.n; ++p) {
        const float x = store.row(p)[i];
        if (x != 0.0f) {
          points.push_back(static_cast<std::uint32_t>(p));
          values.push_back(x);
        }
      }
      const auto listed = masks.points_at(i);
      const auto listed_values = masks.values_at(i);
      ASSERT_EQ(std::vector<std::uint32_t>(listed.begin(), listed.end()), points)
          << c.name << " component " << i;
      ASSERT_EQ(std::vector<float>(listed_values.begin(), listed_values.end()), values)
          << c.name << " component " << i;
      EXPECT_EQ(masks.points_with[i], points.size()) << c.name << " component " << i;
    }
  }
}

// Sparse queries measure only the components they share with a point, from the
// component lists or from the point's nonzeros; every distance must keep the bits of the
// dense computation, and the k best the order and ties of the scan over every point.
// The dimension leaves one component past the last group of four lanes.
TEST(SupportMasksTest, SparseQueriesKeepTheDenseDistanceBits) {
  constexpr std::uint64_t kDim = 97;
  constexpr std::uint64_t kPoints = 4000;
  VectorData vectors = sparse_vectors(kPoints, kDim, 5, 21);
  // Components of very different magnitudes over the lanes and the tail: the sums of
  // their products round differently in any other order than the dense one.
  const std::pair<std::uint32_t, float> wide[] = {
      {0, 3.0e5f}, {1, 1.7e-4f}, {2, 2.9f},   {3, 7.1e-3f},  {4, 1.1e2f},  {5, 5.3e-6f}, {6, 1.3f},
      {7, 8.9e3f}, {8, 4.4e-2f}, {9, 6.7e1f}, {10, 2.2e-5f}, {11, 9.5e4f}, {96, 2.1e4f}};
  // Some points nonzero in the last component, so the tail carries products; a few others
  // all but parallel to the wide components, so that their distances are small enough
  // to show the last bits of their dot products.
  for (std::uint64_t p = 0; p < kPoints; p += 29) vectors[p * kDim + kDim - 1] = 0.25f + p % 5;
  std::mt19937 gen(23);
  for (std::uint64_t p = 1; p < kPoints; p += 97) {
    std::fill(vectors.begin() + p * kDim, vectors.begin() + (p + 1) * kDim, 0.0f);
    for (const auto& [i, x] : wide) {
      vectors[p * kDim + i] = x * (1.0f + 1e-6f * static_cast<float>(gen() % 10));
    }
  }
  auto built = build_index(
      testing::make_store(std::move(vectors), kDim, testing::random_columns(kPoints, {4}, 22)),
      default_config(LorixMetric::Cosine));
  ASSERT_TRUE(built.has_value());
  const LorixIndex& index = *built;
  ASSERT_FALSE(index.support.empty());

  auto query_with = [](std::initializer_list<std::pair<std::uint32_t, float>> set) {
    std::vector<float> q(kDim, 0.0f);
    for (const auto& [i, x] : set) q[i] = x;
    return q;
  };
  struct Case {
    const char* name;
    std::vector<float> query;
  };
  const Case cases[] = {
      {"one component", query_with({{3, 1.0f}})},
      {"three components, one negative", query_with({{5, 0.5f}, {40, -2.0f}, {77, 1.5f}})},
      {"the tail component", query_with({{96, 2.0f}})},
      {"lanes and the tail", query_with({{0, 1.0f}, {1, 3.0f}, {2, -1.0f}, {96, 0.5f}})},
      {"a negative zero beside a value", query_with({{8, -0.0f}, {9, 1.0f}})},
      {"all zero", query_with({})},
      {"wide magnitudes over the lanes and the tail",
       [&] {
         std::vector<float> q(kDim, 0.0f);
         for (const auto& [i, x] : wide) q[i] = x;
         return q;
       }()},
      {"many components",
       [] {
         std::vector<float> q(kDim, 0.0f);
         for (std::uint64_t i = 0; i < 24; ++i) q[i * 4] = 1.0f + static_cast<float>(i);
         return q;
       }()},
  };
  auto bits_of = [](const std::vector<Candidate>& list) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Candidate& c : list)
      out.emplace_back(c.id, std::bit_cast<std::uint32_t>(c.distance));
    return out;
  };
  for (const Case& c : cases) {
    for (const std::vector<FilterClause>& filter :
         {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {1, 2}}}}) {
      auto checked = check_query(index, c.query, filter);
      ASSERT_TRUE(checked.has_value()) << c.name;
      const auto q = checked->distance_query();
      const double norm = query_norm_of(index, q);
      std::vector<Candidate> dense;
      std::vector<std::uint32_t> ids;
      for (const auto cell : checked->cells()) {
        for (const auto p : index.tree.cells[cell].points) {
          dense.push_back({p, exact_distance(index, q, norm, p)});
          ids.push_back(p);
        }
      }
      const std::string where = std::string(c.name) + (filter.empty() ? "" : ", filtered");
      EXPECT_EQ(bits_of(exact_filtered_scan(index, *checked)), bits_of(dense)) << where;

      std::vector<float> measured(ids.size());
      exact_distances(index, exact_query_of(index, q), ids, measured);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(measured[i]),
                  std::bit_cast<std::uint32_t>(dense[i].distance))
            << where << " point " << ids[i];
      }

      std::vector<Candidate> sorted = dense;
      sort_candidates(sorted);
      for (const std::uint64_t k : {std::uint64_t{1}, std::uint64_t{10}, std::uint64_t{700},
                                    std::uint64_t{dense.size()}, std::uint64_t{dense.size() + 5}}) {
        const std::vector<Candidate> want(
            sorted.begin(), sorted.begin() + std::min<std::uint64_t>(k, sorted.size()));
        EXPECT_EQ(bits_of(exact_filtered_search(index, *checked, k)), bits_of(want))
            << where << " k " << k;
      }
    }
  }
}

TEST(SupportMasksTest, SearchesAnswerAsWithoutMasks) {
  constexpr std::uint64_t kDim = 96;
  auto built = build_index(testing::make_store(sparse_vectors(3000, kDim, 6, 5), kDim,
                                               testing::random_columns(3000, {3}, 6)),
                           default_config(LorixMetric::Cosine));
  ASSERT_TRUE(built.has_value());
  const LorixIndex& masked = *built;
  ASSERT_FALSE(masked.support.empty());
  auto rebuilt = build_index(testing::make_store(sparse_vectors(3000, kDim, 6, 5), kDim,
                                                 testing::random_columns(3000, {3}, 6)),
                             default_config(LorixMetric::Cosine));
  ASSERT_TRUE(rebuilt.has_value());
  LorixIndex plain = std::move(*rebuilt);
  plain.support = SupportMasks{};

  std::mt19937 gen(9);
  for (int round = 0; round < 12; ++round) {
    // Queries as sparse as the points, one of them meeting no point at all.
    std::vector<float> query(kDim, 0.0f);
    if (round > 0) {
      for (int k = 0; k < 1 + round % 4; ++k) query[gen() % kDim] = 0.5f + round;
    } else {
      query[0] = -0.0f;
      query[1] = 1.0f;
    }
    for (const std::vector<FilterClause>& filter :
         {std::vector<FilterClause>{}, std::vector<FilterClause>{{0, {1}}}}) {
      for (const std::uint64_t k : {1u, 10u, 400u, 5000u}) {
        auto a = filtered_search(masked, query, k, filter);
        auto b = filtered_search(plain, query, k, filter);
        ASSERT_TRUE(a.has_value() && b.has_value());
        ASSERT_EQ(*a, *b) << "round " << round << " k " << k;
        auto ea = exact_filtered_search(masked, query, k, filter);
        auto eb = exact_filtered_search(plain, query, k, filter);
        ASSERT_TRUE(ea.has_value() && eb.has_value());
        ASSERT_EQ(*ea, *eb) << "round " << round << " k " << k;
      }
      auto sa = exact_filtered_scan(masked, query, filter);
      auto sb = exact_filtered_scan(plain, query, filter);
      ASSERT_TRUE(sa.has_value() && sb.has_value());
      ASSERT_EQ(*sa, *sb) << "round " << round;
    }
  }
}

// The scan is chosen where the walk's list would cover the matching points, where the
// masks leave few points to measure, or where the neighbours the walk measures outnumber
// the points; a small k over many points keeps the walk. A narrow list and a low degree
// bound (a walk of 8 x 3 x 12 = 288 points at k 1) make 3000 points many.
TEST(SupportMasksTest, TheExactScanIsCheaperForLargeListsAndSparsePoints) {
  constexpr std::uint64_t kDim = 96;
  LorixConfig narrow = default_config(LorixMetric::Cosine);
  narrow.beam_width = 8;
  narrow.m_local = 24;
  auto sparse = build_index(testing::make_store(sparse_vectors(3000, kDim, 6, 5), kDim), narrow);
  auto dense =
      build_index(testing::make_store(testing::random_vectors(3000, kDim, 8), kDim), narrow);
  auto wide = build_index(testing::make_store(testing::random_vectors(3000, kDim, 8), kDim),
                          default_config(LorixMetric::Cosine));
  ASSERT_TRUE(sparse.has_value() && dense.has_value() && wide.has_value());
  // One component met by about 170 of the points, three by about 500: measuring them
  // costs less than a walk of 288 points, and more.
  std::vector<float> one(kDim, 0.0f);
  one[3] = 1.0f;
  std::vector<float> three = one;
  three[40] = 2.0f;
  three[77] = -1.0f;
  const VectorData full = testing::random_vectors(1, kDim, 10);
  struct Case {
    const char* name;
    const LorixIndex* index;
    std::span<const float> query;
    std::uint64_t k;
    bool cheaper;
  };
  const Case cases[] = {
      {"dense, small k", &*dense, full, 1, false},
      {"dense, list x expansion x neighbours under the points", &*dense, full, 20, false},
      {"dense, list under the points, its neighbours over them", &*dense, full, 100, true},
      {"dense, list x expansion covers the points", &*dense, full, 250, true},
      {"default graph, a list of 400 over 3000 points", &*wide, full, 100, true},
      {"sparse, one component", &*sparse, one, 1, true},
      {"sparse, three components", &*sparse, three, 1, false},
      {"sparse, three components, large k", &*sparse, three, 100, true},
      {"sparse, dense query", &*sparse, full, 1, false},
      {"sparse, dense query, the masks cost more", &*sparse, full, 1000, false},
  };
  for (const Case& c : cases) {
    auto got = exact_scan_is_cheaper(*c.index, c.query, c.k, {});
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.cheaper) << c.name;
  }
  EXPECT_FALSE(exact_scan_is_cheaper(*sparse, std::vector<float>(5, 0.0f), 1, {}).has_value());
}

}  // namespace
}  // namespace keldorn::lorix_ann
