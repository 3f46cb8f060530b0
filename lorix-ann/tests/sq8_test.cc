/*
 * Checks how train_sq8 turns a store of float vectors into one minimum and scale per dimension
 * plus one byte code per component, and which parts sq8_from_parts refuses. The training tests
 * feed small hand-made stores whose ranges can be worked out on paper, then a large one checked by
 * reconstructing its values as min + code * scale. The refusal tests run one table of malformed
 * parts through a single parameterized body that compares the exact error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "lorix-ann/sq8_quantizer.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

TEST(Sq8TrainTest, ByteValuedDataIsStoredExactly) {
  const auto q = train_sq8(testing::make_store({0.0f, 17.0f, 255.0f, 3.0f}, 2));
  EXPECT_EQ(q.mins, (VectorData{0.0f, 0.0f}));
  EXPECT_EQ(q.scales, (VectorData{1.0f, 1.0f}));
  EXPECT_EQ(q.codes, (WipedVector<std::uint8_t>{0, 17, 255, 3}));
}

// The odd value lands in dimension 0 of the second point. 255.5 is not whole and -1 is below 0, so
// neither fits a byte as it stands. The range then gives a scale of 255.5 / 255, about 1.002, or 1
// / 255.
TEST(Sq8TrainTest, OneNonByteValueSwitchesToTraining) {
  for (const float odd : {255.5f, -1.0f}) {
    const auto q = train_sq8(testing::make_store({0.0f, 17.0f, odd, 3.0f}, 2));
    EXPECT_EQ(q.mins[0], std::min(0.0f, odd));
    EXPECT_NE(q.scales[0], 1.0f);
  }
}

// n points of dimension 1 with values 0, 1, ..., n-1 in a shuffled-but-fixed order.
PointStore ramp(std::uint64_t n) {
  VectorData v(n);
  // 7919 is prime, so for an n that is not a multiple of it each remainder appears exactly once.
  // The added half keeps the values from being whole numbers, which would be stored as bytes
  // without any training.
  for (std::uint64_t i = 0; i < n; ++i) v[i] = static_cast<float>((i * 7919) % n) + 0.5f;
  return testing::make_store(std::move(v), 1);
}

// The 150 values run from 0.5 to 149.5, so nothing is trimmed and the two extremes take codes 0
// and 255.
TEST(Sq8TrainTest, SmallStoresUseTheExactRange) {
  const auto store = ramp(150);
  const auto q = train_sq8(store);
  EXPECT_EQ(q.mins[0], 0.5f);
  EXPECT_EQ(q.scales[0], static_cast<float>(149.0 / 255.0));
  for (std::uint64_t p = 0; p < 150; ++p) {
    if (store.vectors[p] == 0.5f) {
      EXPECT_EQ(q.codes[p], 0);
    }
    if (store.vectors[p] == 149.5f) {
      EXPECT_EQ(q.codes[p], 255);
    }
  }
}

TEST(Sq8TrainTest, TwoHundredPointsUseSecondSmallestAndLargest) {
  const auto store = ramp(200);
  const auto q = train_sq8(store);
  EXPECT_EQ(q.mins[0], 1.5f);
  EXPECT_EQ(q.scales[0], static_cast<float>((198.5 - 1.5) / 255.0));
  for (std::uint64_t p = 0; p < 200; ++p) {
    if (store.vectors[p] == 0.5f) {
      EXPECT_EQ(q.codes[p], 0);
    }
    if (store.vectors[p] == 199.5f) {
      EXPECT_EQ(q.codes[p], 255);
    }
  }
}

TEST(Sq8TrainTest, LargeStoresSampleEveryFifthPoint) {
  // Point i holds 0.5 when i is a multiple of 5 and i/5 is in the middle of the range,
  // else 1000; only every fifth point enters the sample.
  VectorData v(50000);
  // The sample is 10000 values from 0.25 to 9999.25, and 50 are trimmed at each end, giving 50.25
  // and 9949.25. The other 40000 points hold -1e6, so a sample that took them in would drag the
  // minimum far down.
  for (std::uint64_t i = 0; i < v.size(); ++i)
    v[i] = i % 5 == 0 ? static_cast<float>(i / 5) + 0.25f : -1e6f;
  const auto q = train_sq8(testing::make_store(std::move(v), 1));
  EXPECT_EQ(q.mins[0], 50.25f);
  EXPECT_EQ(q.scales[0], static_cast<float>((9949.25 - 50.25) / 255.0));
}

// A large store is ranged dimension by dimension and encoded point block by point block
// at once: every point's every code is that of its own value under its dimension's range.
TEST(Sq8TrainTest, EveryPointOfALargeStoreIsEncoded) {
  constexpr std::uint64_t kPoints = 30000;
  constexpr std::uint64_t kDim = 24;
  const auto store = testing::make_store(testing::random_vectors(kPoints, kDim, 11), kDim);
  const auto q = train_sq8(store);
  ASSERT_EQ(q.codes.size(), kPoints * kDim);
  for (std::uint64_t j = 0; j < kDim; ++j) {
    ASSERT_GT(q.scales[j], 0.0f);
    // A scale of exactly 1 is what byte-valued or constant dimensions get, so here it would mean
    // that training passed this dimension by.
    ASSERT_NE(q.scales[j], 1.0f) << "dimension " << j << " was not ranged";
  }
  for (std::uint64_t p = 0; p < kPoints; ++p) {
    for (std::uint64_t j = 0; j < kDim; ++j) {
      const float value = store.vectors[p * kDim + j];
      const double reconstructed = q.mins[j] + q.codes[p * kDim + j] * double{q.scales[j]};
      // Values beyond the trained range are stored as its nearest end, so the code is compared
      // with the clamped value. Rounding to the nearest code is off by at most half a step; 1e-6
      // allows for float error.
      const double clamped =
          std::clamp<double>(value, q.mins[j], q.mins[j] + 255.0 * double{q.scales[j]});
      ASSERT_LE(std::fabs(reconstructed - clamped), q.scales[j] * 0.5 + 1e-6)
          << "point " << p << " dimension " << j;
    }
  }
}

// Dimension 0 has a range of zero, which would give a scale of 0 and a division by it. With scale
// 1, 2.5 encodes as (2.5 - 2.5) / 1 = 0 and reconstructs exactly.
TEST(Sq8TrainTest, ConstantDimensionGetsScaleOne) {
  VectorData v;
  for (int i = 0; i < 10; ++i) v.insert(v.end(), {2.5f, static_cast<float>(i) * 0.5f});
  const auto q = train_sq8(testing::make_store(std::move(v), 2));
  EXPECT_EQ(q.scales[0], 1.0f);
  EXPECT_EQ(q.mins[0], 2.5f);
  EXPECT_EQ(q.codes[0], 0);
}

struct Sq8PartsCase {
  const char* name;
  std::size_t codes;
  std::vector<float> mins;
  std::vector<float> scales;
  std::uint64_t dim;
  std::string error;
};

class Sq8FromPartsTest : public ::testing::TestWithParam<Sq8PartsCase> {};

TEST_P(Sq8FromPartsTest, RefusesWithItsText) {
  const auto& c = GetParam();
  // Every code is 255, the largest, so a scale that is too big shows up in the first point.
  auto q = sq8_from_parts(WipedVector<std::uint8_t>(c.codes, 255),
                          VectorData(c.mins.begin(), c.mins.end()),
                          VectorData(c.scales.begin(), c.scales.end()), c.dim);
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().kind(), LorixErrorKind::InvalidFormat);
  EXPECT_EQ(q.error().message(), c.error);
}

// Some rows break several rules to pin the order of the checks: MinNotFinite also has a scale of
// -1 in dimension 0, yet the error names the first bad minimum. In ReconstructionTooLarge, 255 *
// 1e30 overshoots the limit at flat index 3, the last component of the first of two points.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sq8FromPartsTest,
    ::testing::Values(
        Sq8PartsCase{"DimensionZero", 0, {}, {}, 0, "SQ8 dimension must be greater than zero"},
        Sq8PartsCase{"MinsLength",
                     0,
                     {0, 0, 0},
                     {1, 1, 1, 1},
                     4,
                     "SQ8 mins/scales lengths (3/4) must equal dimension 4"},
        Sq8PartsCase{"CodeLength",
                     10,
                     {0, 0, 0, 0},
                     {1, 1, 1, 1},
                     4,
                     "SQ8 code length 10 must be divisible by dimension 4"},
        Sq8PartsCase{"MinNotFinite",
                     0,
                     {0, NAN, INFINITY, 0},
                     {-1, 1, 1, 1},
                     4,
                     "SQ8 minimum for dimension 1 is not finite"},
        Sq8PartsCase{"ScaleNegativeZero",
                     0,
                     {0, 0, 0, 0},
                     {1, 1, -0.0f, 1},
                     4,
                     "SQ8 scale for dimension 2 must be finite and positive, got -0"},
        Sq8PartsCase{"ReconstructionTooLarge",
                     8,
                     {0, 0, 0, 0},
                     {1, 1, 1, 1e30f},
                     4,
                     "SQ8 reconstructed value at flat index 3 must remain finite with absolute "
                     "magnitude at most 3.260954359149178e18 for dimension 4, got "
                     "255000003837103900000000000000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sq8FromPartsTest, EmptyQuantizerOfDimension768) {
  auto q = empty_sq8(768);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->point_count(), 0u);
  EXPECT_EQ(q->mins.size(), 768u);
  EXPECT_EQ(q->scales[767], 1.0f);
  EXPECT_FALSE(empty_sq8(0).has_value());
}

}  // namespace
}  // namespace keldorn::lorix_ann
