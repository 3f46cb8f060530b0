// The vector distance operators against the sums written out over every component in
// order: sparse, dense and signed-zero vectors give the same bits, since a component
// that is zero in both vectors adds nothing to any sum.
#include "keldorn-sql/eval/vector_distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "keldorn-sql/eval/nonzero_components.h"

namespace keldorn::sql {
namespace {

double every_component(const std::vector<float>& a, const std::vector<float>& b,
                       VectorMetric metric) {
  double dot = 0.0, na = 0.0, nb = 0.0, l2 = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double x = a[i], y = b[i];
    const double d = x - y;
    l2 += d * d;
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  switch (metric) {
    case VectorMetric::L2:
      return std::sqrt(l2);
    case VectorMetric::InnerProduct:
      return -dot;
    case VectorMetric::Cosine:
      break;
  }
  return 1.0 - dot / (std::sqrt(na) * std::sqrt(nb));
}

// `nonzero` components out of `n` drawn at random, the others zeros of random sign.
std::vector<float> sparse(std::mt19937& random, std::size_t n, std::size_t nonzero) {
  std::uniform_real_distribution<float> value(-3.0f, 3.0f);
  std::uniform_int_distribution<std::size_t> place(0, n - 1);
  std::vector<float> v(n);
  for (float& x : v) x = random() % 2 == 0 ? 0.0f : -0.0f;
  for (std::size_t k = 0; k < nonzero; ++k) v[place(random)] = value(random);
  return v;
}

TEST(VectorDistance, SkippingBothZeroComponentsKeepsEveryBit) {
  std::mt19937 random(7);
  struct Shape {
    std::size_t n, nonzero_a, nonzero_b;
  };
  // Lengths on and off the eight- and sixteen-component blocks; vectors empty of, sparse
  // in and full of nonzero components.
  const Shape shapes[] = {{384, 12, 2},  {384, 384, 384}, {13, 3, 1}, {7, 7, 0},  {1, 1, 1},
                          {385, 40, 40}, {64, 0, 5},      {9, 2, 2},  {16, 1, 0}, {17, 1, 1},
                          {40, 1, 1},    {383, 3, 3},     {48, 0, 0}};
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 20; ++round) {
      const auto a = sparse(random, shape.n, shape.nonzero_a);
      const auto b = sparse(random, shape.n, shape.nonzero_b);
      for (VectorMetric metric :
           {VectorMetric::L2, VectorMetric::InnerProduct, VectorMetric::Cosine}) {
        auto got = vector_distance(Value::vector(a), Value::vector(b), metric);
        ASSERT_TRUE(got.has_value());
        const double want = every_component(a, b, metric);
        if (metric == VectorMetric::Cosine && std::isnan(want)) {
          EXPECT_TRUE(got->is_null());
          continue;
        }
        ASSERT_EQ(got->tag(), ValueTag::Real);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got->as_real()), std::bit_cast<std::uint64_t>(want))
            << "n " << shape.n << " metric " << static_cast<int>(metric);
      }
    }
  }
}

TEST(VectorDistance, InfinityAgainstZeroStillMakesNan) {
  const float inf = std::numeric_limits<float>::infinity();
  auto got = vector_distance(Value::vector(std::vector<float>{inf, 0.0f}),
                             Value::vector(std::vector<float>{0.0f, 1.0f}), VectorMetric::Cosine);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->tag(), ValueTag::Real);
  EXPECT_TRUE(std::isnan(got->as_real()));
}

// The floats little-endian from byte `offset` of a buffer, as a row cell holds them.
std::vector<std::uint8_t> stored_at(const std::vector<float>& v, std::size_t offset) {
  std::vector<std::uint8_t> bytes(offset + 4 * v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(v[i]);
    for (int k = 0; k < 4; ++k)
      bytes[offset + 4 * i + k] = static_cast<std::uint8_t>(bits >> 8 * k);
  }
  return bytes;
}

TEST(VectorDistance, StoredVectorsMeasureAsTheirFloats) {
  std::mt19937 random(11);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Shape {
    std::size_t n, nonzero_row, nonzero_query;
  };
  const Shape shapes[] = {{384, 12, 2},  {384, 384, 384}, {13, 3, 1}, {7, 7, 0},  {1, 1, 1},
                          {385, 40, 40}, {64, 0, 5},      {17, 1, 1}, {48, 0, 0}, {0, 0, 0}};
  // Non-finite components in the row, the query or both, where the other is zero or not:
  // the one-sided sums must still meet the NaN an infinity times zero makes.
  struct Special {
    float row, query;
  };
  const Special specials[] = {{0, 0}, {inf, 0}, {0, inf}, {nan, 0}, {0, nan}, {-inf, 2}, {1, -inf}};
  for (const Shape& shape : shapes) {
    for (const Special& special : specials) {
      for (int round = 0; round < 6; ++round) {
        auto row = sparse(random, shape.n, shape.nonzero_row);
        auto query = sparse(random, shape.n, shape.nonzero_query);
        if (shape.n > 0 && (special.row != 0 || special.query != 0)) {
          const std::size_t at = random() % shape.n;
          row[at] = special.row;
          query[at] = special.query;
        }
        for (VectorMetric metric :
             {VectorMetric::L2, VectorMetric::InnerProduct, VectorMetric::Cosine}) {
          const StoredVectorDistance measure(query, metric);
          const std::optional<double> want = vector_distance(row, query, metric);
          for (std::size_t offset : {0, 1, 2, 3}) {
            const auto bytes = stored_at(row, offset);
            const std::optional<double> got = measure.measure(bytes.data() + offset);
            ASSERT_EQ(got.has_value(), want.has_value()) << "n " << shape.n;
            if (!want) continue;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want))
                << "n " << shape.n << " metric " << static_cast<int>(metric) << " row "
                << special.row << " query " << special.query << " offset " << offset;
          }
        }
      }
    }
  }
}

// The stored walks, one vector or two, visit exactly the components a scalar test finds
// nonzero, in order, at every length around the sixteen-component blocks and alignment.
TEST(VectorDistance, StoredWalksVisitEachNonzeroComponent) {
  std::mt19937 random(5);
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 64, 383, 384, 385}) {
    for (std::size_t nonzero : {0, 1, 3, 40, 400}) {
      const auto a = sparse(random, n, std::min(nonzero, n));
      const auto b = sparse(random, n, std::min(nonzero, n) / 2);
      std::vector<std::size_t> want_a, want_both;
      for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != 0.0f) want_a.push_back(i);
        if (a[i] != 0.0f || b[i] != 0.0f) want_both.push_back(i);
      }
      for (std::size_t offset : {0, 1, 3}) {
        const auto bytes = stored_at(a, offset);
        std::vector<std::size_t> got_a, got_both;
        for_each_stored_nonzero(bytes.data() + offset, n,
                                [&](std::size_t i) { got_a.push_back(i); });
        for_each_stored_nonzero(bytes.data() + offset, b.data(), n,
                                [&](std::size_t i) { got_both.push_back(i); });
        EXPECT_EQ(got_a, want_a) << "n " << n << " offset " << offset;
        EXPECT_EQ(got_both, want_both) << "n " << n << " offset " << offset;
      }
    }
  }
}

}  // namespace
}  // namespace keldorn::sql
