/*
 * Checks the store of vectors and attributes and the distance arithmetic that works on it. Input
 * checks must refuse bad shapes and values with an exact text and name the earliest bad value. Dot
 * and inner products are compared bit by bit, since results have to match whether one row, four
 * rows or a sparse row is taken. The active kernel path is shared state: a test that forces the
 * portable one has to restore the detected one. Normalization, cosine norms and the choice of
 * medoid come last.
 */
#include "lorix-ann/point_store.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "lorix-ann/cell_distances.h"
#include "lorix-ann/distance.h"
#include "lorix-ann/tests/fixtures.h"

namespace keldorn::lorix_ann {
namespace {

struct StoreCase {
  const char* name;
  std::vector<float> values;
  std::uint64_t dim;
  std::vector<AttributeColumn> columns;
  LorixErrorKind kind;
  std::string error;
};

class PointStoreFromPartsTest : public ::testing::TestWithParam<StoreCase> {};

TEST_P(PointStoreFromPartsTest, RefusesWithItsText) {
  const auto& c = GetParam();
  auto store =
      point_store_from_parts(VectorData(c.values.begin(), c.values.end()), c.dim, c.columns);
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), c.kind);
  EXPECT_EQ(store.error().message(), c.error);
}

std::vector<float> with_value_at(std::size_t size, std::size_t index, float value) {
  // The filler 0.5 is far inside the magnitude limit, so only the planted value can be refused.
  std::vector<float> v(size, 0.5f);
  v[index] = value;
  return v;
}

// A store large enough to be checked in many blocks at once, bad values far apart.
std::vector<float> with_values_at(std::size_t size,
                                  std::initializer_list<std::pair<std::size_t, float>> values) {
  std::vector<float> v(size, 0.5f);
  for (const auto& [index, value] : values) v[index] = value;
  return v;
}

// The magnitude limit falls with the square root of the dimension: 6.52e18 for 1, 3.33e17 for 384.
// At that limit two opposite vectors differ by 6.66e17 per component, and 384 such squares add up
// to about 1.7e38, still below the largest float, 3.4e38. In EarliestOfBadValuesInManyBlocks the
// value at 384 * 1000 + 7 = 384007 is named, not the NaN at 1113600.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointStoreFromPartsTest,
    ::testing::Values(
        StoreCase{"DimensionZero",
                  {1.0f},
                  0,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector dimension must be greater than zero"},
        StoreCase{"LengthNotDivisible",
                  std::vector<float>(7, 1.0f),
                  3,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector data length 7 must be divisible by dimension 3"},
        StoreCase{"HugeValueAtDim384",
                  with_value_at(768, 400, 1e30f),
                  384,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector value at flat index 400 must be finite with absolute magnitude at most "
                  "3.328197606008335e17 for dimension 384, got 1000000000000000000000000000000"},
        StoreCase{"EarliestOfBadValuesInManyBlocks",
                  with_values_at(384 * 3000, {{384 * 2900, NAN}, {384 * 1000 + 7, 1e30f}}),
                  384,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector value at flat index 384007 must be finite with absolute magnitude at "
                  "most 3.328197606008335e17 for dimension 384, got "
                  "1000000000000000000000000000000"},
        StoreCase{"OnlyValueInfinite",
                  {INFINITY},
                  1,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector value at flat index 0 must be finite with absolute magnitude at most "
                  "6.521908718298356e18 for dimension 1, got inf"},
        StoreCase{"OnlyValueNaN",
                  {NAN},
                  1,
                  {},
                  LorixErrorKind::InvalidInput,
                  "vector value at flat index 0 must be finite with absolute magnitude at most "
                  "6.521908718298356e18 for dimension 1, got NaN"},
        StoreCase{"SecondColumnShort",
                  {1.0f, 2.0f},
                  1,
                  {{1, 2}, {1}},
                  LorixErrorKind::InvalidInput,
                  "attribute column 1 length 1 must equal point count 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PointStoreTest, EmptyStoreIsValid) {
  // A length of 0 is divisible by 4 and gives zero points; it is the dimension that may not be
  // zero.
  auto store = point_store_from_parts({}, 4, {});
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->n, 0u);
}

TEST(PointStoreTest, QueryLabelAndZeroDimension) {
  const float q[] = {1.0f, NAN};
  auto bad = check_finite_values(q, 2, "query");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "query value at flat index 1 must be finite with absolute magnitude at most "
            "4.6116858809884324e18 for dimension 2, got NaN");
  EXPECT_EQ(check_finite_values({}, 0, "query").error().message(),
            "query dimension must be greater than zero");
}

// Nonnegative floats get their sign bit set and negative ones have all bits inverted, so comparing
// keys as unsigned integers follows numeric order: 1.0f is 0x3F800000 and becomes 0xBF800000,
// -1.0f is 0xBF800000 and becomes 0x407FFFFF. -0.0f lands just below +0.0f, and NaNs land beyond
// the infinities on the side of their sign.
TEST(DistanceKeyTest, OrdersLikeTheTotalOrder) {
  EXPECT_EQ(distance_key(+0.0f), 0x80000000u);
  EXPECT_EQ(distance_key(-0.0f), 0x7FFFFFFFu);
  EXPECT_EQ(distance_key(1.0f), 0xBF800000u);
  EXPECT_EQ(distance_key(-1.0f), 0x407FFFFFu);
  EXPECT_LT(distance_key(INFINITY), distance_key(NAN));
  EXPECT_LT(distance_key(-NAN), distance_key(-INFINITY));
  for (const float d : {-3.5f, -0.0f, 0.0f, 2.25f, INFINITY}) {
    // Bits are compared because -0.0f == 0.0f would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decode_distance_key(distance_key(d))),
              std::bit_cast<std::uint32_t>(d));
  }
}

// The parameter true forces the portable kernels. TearDown also runs after a failed assertion, so
// the choice does not leak into later tests.
class DistanceKernelsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { force_portable_kernels(GetParam()); }
  void TearDown() override { force_portable_kernels(false); }
};

TEST_P(DistanceKernelsTest, MetricValues) {
  const float a[] = {1.0f, 2.0f};
  const float b[] = {3.0f, 4.0f};
  // The product 1 * 3 + 2 * 4 = 11 is negated, so that a smaller value means nearer, as with the
  // other metrics.
  EXPECT_EQ(inner_distance(a, b), -11.0f);
  EXPECT_EQ(l2_squared(a, b), 8.0f);
  const float zero[] = {0.0f, 0.0f};
  // A zero vector has no direction, and dividing by its norm would give NaN; the distance is 1
  // whichever side the zero is on.
  EXPECT_EQ(cosine_distance(zero, b), 1.0f);
  EXPECT_EQ(cosine_distance(b, zero), 1.0f);
  EXPECT_EQ(inner_distance(std::span<const float>{}, std::span<const float>{}), 0.0f);
  // The comparison above would also accept -0.0f, so the sign is checked separately.
  EXPECT_FALSE(std::signbit(inner_distance(std::span<const float>{}, std::span<const float>{})));
  const auto v = testing::random_vectors(1, 37, 5);
  const float self = cosine_distance(v, v);
  // Rounding can lift the cosine of a vector with itself above 1, yet the distance must not drop
  // below zero.
  EXPECT_GE(self, 0.0f);
  EXPECT_LT(self, 1e-6f);
}

TEST_P(DistanceKernelsTest, LongVectorsAgreeWithAPlainSum) {
  const auto a = testing::random_vectors(1, 389, 1);
  const auto b = testing::random_vectors(1, 389, 2);
  double exact_dot = 0.0;
  double exact_l2 = 0.0;
  // Converting before multiplying makes the product of two floats exact in double. This sum runs
  // in component order, which need not be the kernels' order, hence the tolerances below.
  for (std::size_t i = 0; i < a.size(); ++i) {
    exact_dot += double(a[i]) * b[i];
    exact_l2 += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  }
  EXPECT_NEAR(dot(a, b), exact_dot, 1e-12);
  EXPECT_NEAR(l2_squared(a, b), exact_l2, 1e-3);
}

TEST_P(DistanceKernelsTest, FourRowsGiveTheOneRowBits) {
  // Components of mixed magnitude make every change of summation order visible in the
  // last bits. The references are written out: the dot product's four lanes combined
  // (1 + 3) + (0 + 2) then the rest in order, and the inner product's single sum in
  // component order from -0.0.
  for (const std::size_t dim : {0, 1, 3, 4, 5, 8, 13, 384, 389}) {
    std::vector<std::vector<float>> rows;
    // Rows 0 to 3 are the candidates and row 4 is the query. Dimensions 0, 1 and 3 have no full
    // block of four, 4, 8 and 384 have no tail, and 5, 13 and 389 have a tail of one.
    for (std::uint32_t r = 0; r < 5; ++r) {
      auto v = testing::random_vectors(1, dim, 40 + r);
      // Factors from 2^-11 to 2^11 change only the exponent, so the components keep all their
      // digits.
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] *= std::ldexp(1.0f, int((i * 7 + r) % 23) - 11);
      rows.emplace_back(v.begin(), v.end());
    }
    // Taken after the last insertion, since growing rows could leave this reference dangling.
    const std::vector<float>& query = rows[4];
    const float* four[4] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data()};
    double dots[4];
    float inners[4];
    dot4(query, four, dots);
    inner_distance4(query, four, inners);
    for (std::size_t r = 0; r < 4; ++r) {
      const std::span<const float> row(four[r], dim);
      // Component i goes to lane i mod 4. For dim 5 a single block fills the lanes with components
      // 0 to 3, and component 4 is added after the lanes are combined.
      double lane[4] = {0, 0, 0, 0};
      std::size_t i = 0;
      for (; i + 4 <= dim; i += 4) {
        for (std::size_t j = 0; j < 4; ++j) lane[j] += double(query[i + j]) * double(row[i + j]);
      }
      double lanes = (lane[1] + lane[3]) + (lane[0] + lane[2]);
      for (; i < dim; ++i) lanes += double(query[i]) * double(row[i]);
      // Starting from -0.0 preserves the sign of an all-negative-zero sum: -0.0 + -0.0 stays -0.0,
      // whereas 0.0 + -0.0 is 0.0.
      double ordered = -0.0;
      for (std::size_t j = 0; j < dim; ++j) ordered += double(query[j]) * double(row[j]);
      // The sum is rounded to float once, at the end; rounding earlier could change the last bits.
      const float inner = dim == 0 ? 0.0f : -static_cast<float>(ordered);

      EXPECT_EQ(std::bit_cast<std::uint64_t>(dots[r]), std::bit_cast<std::uint64_t>(lanes))
          << "dot, dim " << dim << " row " << r;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(dot(query, row)), std::bit_cast<std::uint64_t>(lanes))
          << "one-row dot, dim " << dim << " row " << r;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(inners[r]), std::bit_cast<std::uint32_t>(inner))
          << "inner, dim " << dim << " row " << r;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(inner_distance(query, row)),
                std::bit_cast<std::uint32_t>(inner))
          << "one-row inner, dim " << dim << " row " << r;
    }
  }
}

TEST_P(DistanceKernelsTest, SparseDotGivesTheDenseBits) {
  // Mixed magnitudes and signs, zeros of both signs, and nonzeros in the tail past the last
  // block of four: every lane of the dense sum has to come out bit for bit.
  for (const std::size_t dim : {1, 3, 4, 5, 13, 384, 389}) {
    auto dense = testing::random_vectors(1, dim, 60);
    for (std::size_t i = 0; i < dim; ++i) {
      dense[i] *= std::ldexp(1.0f, int((i * 5) % 19) - 9);
      if (i % 6 == 1) dense[i] = -0.0f;
    }
    for (std::uint32_t r = 0; r < 4; ++r) {
      auto row = testing::random_vectors(1, dim, 70 + r);
      std::vector<SparseComponent> nonzeros;
      for (std::size_t i = 0; i < dim; ++i) {
        row[i] *= std::ldexp(1.0f, int((i * 3 + r) % 23) - 11);
        // Lists about one component in five, and the last one in any case: for dim 5 and r = 0
        // these are components 0 and 4.
        if ((i * 7 + r) % 5 != 0 && i + 1 != dim) {
          // These zeros stay in the dense row, where their products are zeros of either sign.
          // Adding such a zero to a lane that started at +0.0 changes nothing, so leaving them out
          // of the sparse list must give the same bits.
          row[i] = (i % 2 == 0) ? 0.0f : -0.0f;
        } else {
          nonzeros.push_back({static_cast<std::uint32_t>(i), row[i]});
        }
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(dot_sparse(dense, nonzeros)),
                std::bit_cast<std::uint64_t>(dot(dense, row)))
          << "dim " << dim << " row " << r;
    }
  }
  const float dense[] = {1.0f, 2.0f, 3.0f};
  EXPECT_FALSE(std::signbit(dot_sparse(dense, {})));
}

TEST_P(DistanceKernelsTest, SparseCellDistancesAreTheMetricDistances) {
  // One component in twelve nonzero, one row all zero, 37 dimensions for the tail: the
  // cell keeps the sparse form, and every distance must still be metric_distance's.
  constexpr std::uint64_t kDim = 37;
  auto vectors = testing::random_vectors(40, kDim, 80);
  // Only flat indices divisible by 12 survive. As 37 leaves 1 when divided by 12, row p keeps the
  // columns c with p + c divisible by 12: rows 7, 19 and 31 share their columns, while rows 2 and
  // 3 have none in common.
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    if ((i * 7) % 12 != 0 || i / kDim == 5) vectors[i] = 0.0f;
  }
  ASSERT_TRUE(normalize_rows(vectors, kDim));
  const auto store = testing::make_store(std::move(vectors), kDim);
  const std::vector<std::uint32_t> ids = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 39};
  // The calls below take positions in ids, not store ids: position 2 is store row 5, the zero row.
  const CellDistances distances(store, ids, LorixMetric::Cosine);
  std::vector<std::uint64_t> all(ids.size());
  for (std::uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<float> out(all.size());
  for (std::uint64_t p = 0; p < ids.size(); ++p) {
    distances.from(p, all, out.data());
    for (std::uint64_t q = 0; q < ids.size(); ++q) {
      const auto expected = std::bit_cast<std::uint32_t>(
          metric_distance(LorixMetric::Cosine, store.row(ids[p]), store.row(ids[q])));
      EXPECT_EQ(std::bit_cast<std::uint32_t>(out[q]), expected) << p << " to " << q;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(distances.between(p, q)), expected) << p << ", " << q;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DistanceKernelsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Portable" : "Detected"; });

// Without the fixture, this test switches the kernels and restores them itself. Both results are
// taken before the comparison, so a failure cannot leave the portable path active.
TEST(DistanceKernelsTest, DotProductIsTheSameOnBothPaths) {
  const auto a = testing::random_vectors(1, 389, 3);
  const auto b = testing::random_vectors(1, 389, 4);
  const double detected = dot(a, b);
  force_portable_kernels(true);
  const double portable = dot(a, b);
  force_portable_kernels(false);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(detected), std::bit_cast<std::uint64_t>(portable));
}

TEST(PointStoreTest, NormalizeRowsKeepsZeroRowsAndScalesOthers) {
  // The row (3, 4) has length 5 and becomes (0.6, 0.8); the zero row has no length to divide by
  // and stays as it is.
  std::vector<float> v = {0.0f, 0.0f, 3.0f, 4.0f};
  ASSERT_TRUE(normalize_rows(v, 2).has_value());
  EXPECT_EQ(v, (std::vector<float>{0.0f, 0.0f, 0.6f, 0.8f}));
}

TEST(PointStoreTest, NormalizeRowsReportsABrokenShapeInsteadOfStopping) {
  std::vector<float> v = {1.0f, 2.0f, 3.0f};
  auto zero = normalize_rows(v, 0);
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().message(),
            "normalization dimension must be greater than zero (internal error)");
  // Three values at dimension 2 leave one over.
  auto ragged = normalize_rows(v, 2);
  ASSERT_FALSE(ragged.has_value());
  EXPECT_EQ(ragged.error().message(),
            "normalized data length must be divisible by the dimension (internal error)");
}

TEST(PointStoreTest, CosineNormsAcceptZeroAndNearUnitRows) {
  // The squared norms 1.00009 here and 1.0002 below lie on either side of the accepted deviation
  // from 1.
  const float near_unit = static_cast<float>(std::sqrt(1.00009));
  auto ok = build_cosine_norms(testing::make_store({0.0f, 0.0f, near_unit, 0.0f}, 2),
                               LorixMetric::Cosine);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ((*ok)[0], 0.0);
  const float too_long = static_cast<float>(std::sqrt(1.0002));
  auto bad =
      build_cosine_norms(testing::make_store({1.0f, 0.0f, too_long, 0.0f}, 2), LorixMetric::Cosine);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), LorixErrorKind::InvalidFormat);
  // Only the start is compared, because the later digits depend on how the square root was rounded
  // to float.
  EXPECT_TRUE(bad.error().message().starts_with(
      "cosine point 1 must be zero or unit-normalized, got squared norm 1.000"))
      << bad.error().message();
  // L2 needs no norms, so a row of length 5 is accepted and the result is empty.
  EXPECT_TRUE(build_cosine_norms(testing::make_store({5.0f, 0.0f}, 2), LorixMetric::L2)->empty());
}

// Past a few thousand points the rows are scaled and their norms taken in blocks at
// once: every row is still scaled and measured, and of two bad rows the earlier one is
// named.
TEST(PointStoreTest, ManyRowsAreAllNormalizedAndTheEarliestBadNormNamed) {
  constexpr std::uint64_t kRows = 20000;
  VectorData v(kRows * 2);
  for (std::uint64_t p = 0; p < kRows; ++p) {
    // Row p is (3, 4) times p + 1, so lengths run from 5 to 100000 and yet all rows must end as
    // (0.6, 0.8); a skipped row would stand out.
    v[2 * p] = 3.0f * static_cast<float>(p + 1);
    v[2 * p + 1] = 4.0f * static_cast<float>(p + 1);
  }
  ASSERT_TRUE(normalize_rows(v, 2).has_value());
  for (std::uint64_t p = 0; p < kRows; ++p) {
    ASSERT_NEAR(v[2 * p], 0.6f, 1e-6f) << "row " << p;
    ASSERT_NEAR(v[2 * p + 1], 0.8f, 1e-6f) << "row " << p;
  }
  auto norms = build_cosine_norms(testing::make_store(v, 2), LorixMetric::Cosine);
  ASSERT_TRUE(norms.has_value()) << norms.error().display();
  ASSERT_EQ(norms->size(), kRows);
  for (std::uint64_t p = 0; p < kRows; ++p) ASSERT_NEAR((*norms)[p], 1.0, 1e-6) << "row " << p;
  // The first component becomes 2 while the second stays near 0.8, a squared norm of about 4.64.
  // Row 9000 gets the same below and is the one to be named.
  v[2 * 17000] = 2.0f;
  v[2 * 9000] = 2.0f;
  auto bad = build_cosine_norms(testing::make_store(std::move(v), 2), LorixMetric::Cosine);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(
      bad.error().message().starts_with("cosine point 9000 must be zero or unit-normalized"))
      << bad.error().message();
}

TEST(PointStoreTest, MedoidTiesGoToTheLowestId) {
  const auto identical = testing::make_store({1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 2);
  const std::uint32_t all[] = {0, 1, 2};
  EXPECT_EQ(nearest_to_centroid(identical, all, LorixMetric::L2), 0u);
  // Points 1 and 2 are equally near the centroid (0, 0); 0 and 3 are farther.
  const auto sym = testing::make_store({0.0f, 3.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, -3.0f}, 2);
  const std::uint32_t four[] = {0, 1, 2, 3};
  // The four points cancel out, leaving squared distances of 9, 1, 1 and 9 to the centroid.
  EXPECT_EQ(centroid(sym, four), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(nearest_to_centroid(sym, four, LorixMetric::L2), 1u);
  // Works on the whole store instead of a list of ids and must settle the tie the same way.
  EXPECT_EQ(select_global_medoid(sym, LorixMetric::L2), 1u);
  EXPECT_EQ(select_global_medoid(testing::make_store({4.0f}, 1), LorixMetric::L2), 0u);
}

}  // namespace
}  // namespace keldorn::lorix_ann
