// The support masks of a sparse cosine index: which indexes keep them, and that every
// search answers with the same candidates and the same distance bits as the same index
// without masks, which measures every point.
#include "lorix-ann/support_masks.h"

#include <gtest/gtest.h>

#include <random>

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
