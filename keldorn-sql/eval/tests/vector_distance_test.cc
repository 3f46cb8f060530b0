// The vector distance operators against the sums written out over every component in
// order: sparse, dense and signed-zero vectors give the same bits, since a component
// that is zero in both vectors adds nothing to any sum.
#include "keldorn-sql/eval/vector_distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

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

}  // namespace
}  // namespace keldorn::sql
