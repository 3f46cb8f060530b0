/*
 * Checks the encoder's numeric kernels, its pooling and its matrix products against plain
 * definitions, mostly worked out in double precision. Kernel tests run over the portable form and
 * this machine's form, and most also over several widths. The kernels work in place, so each test
 * keeps a copy of the input to compute the expected values from. Inputs are pseudo-random with
 * fixed seeds, which makes runs repeatable. The matrix product test has to open the BLAS library
 * before it calls either product.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "keldorn-mem/models/encoder/gemm.h"
#include "keldorn-mem/models/encoder/kernels.h"
#include "keldorn-mem/models/encoder/pooling.h"

namespace keldorn::mem::encoder {
namespace {

// Widths on both sides of the 8-lane vectors, so that the vector body and the scalar
// tail both run.
constexpr std::size_t kWidths[] = {1, 7, 8, 37};

// Values lie between -spread and spread. The same seed gives the same sequence, so inputs of one
// test take different seeds to keep them from being copies of each other.
std::vector<float> values(std::size_t n, float spread, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-spread, spread);
  std::vector<float> out(n);
  for (auto& v : out) v = d(rng);
  return out;
}

// Gelu is the exact form with erf and GeluTanh its tanh approximation; they differ by more than
// the test's tolerance, so a kernel that swapped them would fail.
double reference(double x, Activation act) {
  switch (act) {
    case Activation::Gelu:
      return 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
    case Activation::GeluTanh:
      return 0.5 * x * (1.0 + std::tanh(std::sqrt(2.0 / M_PI) * (x + 0.044715 * x * x * x)));
    case Activation::Relu:
      return x > 0 ? x : 0;
    case Activation::Tanh:
      return std::tanh(x);
    case Activation::Identity:
      return x;
  }
  // Reached only by a value that is none of the enumerators above.
  return x;
}

struct ActivationCase {
  const char* name;
  Activation act;
};

// Both forms the machine may run: the portable one always, and this machine's.
const KernelForms* const kForms[] = {&portable_kernels(), &machine_kernels()};

class ActivationKernel : public ::testing::TestWithParam<ActivationCase> {};

// A width of 37 is four full vectors of 8 and a tail of 5, while 1 and 7 run the tail alone and 8
// the vector body alone. A spread of 12 reaches well into the flat ends of the curves as well as
// the bend around zero.
TEST_P(ActivationKernel, MatchesTheDefinitionWithBias) {
  for (const KernelForms* forms : kForms)
    for (std::size_t cols : kWidths) {
      const std::size_t rows = 3;
      auto y = values(rows * cols, 12.0f, 1);
      const auto bias = values(cols, 0.5f, 2);
      auto expected = y;
      forms->bias_activation(y.data(), rows, cols, bias.data(), GetParam().act);
      for (std::size_t i = 0; i < y.size(); ++i) {
        // The bias has one value per column and is added before the activation; i % cols turns the
        // flat index into the column.
        const double x = static_cast<double>(expected[i]) + bias[i % cols];
        const double want = reference(x, GetParam().act);
        EXPECT_NEAR(y[i], want, 1e-6 * std::max(1.0, std::abs(want)))
            << forms->name << " x " << x << " cols " << cols;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ActivationKernel,
                         ::testing::Values(ActivationCase{"Gelu", Activation::Gelu},
                                           ActivationCase{"GeluTanh", Activation::GeluTanh},
                                           ActivationCase{"Relu", Activation::Relu},
                                           ActivationCase{"Tanh", Activation::Tanh},
                                           ActivationCase{"Identity", Activation::Identity}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bias, gamma and beta hold one value per column, the residual one per element.
TEST(LayerNormKernel, AddsBiasAndResidualThenNormalises) {
  for (const KernelForms* forms : kForms)
    for (std::size_t cols : kWidths) {
      const std::size_t rows = 2;
      auto y = values(rows * cols, 3.0f, 3);
      const auto residual = values(rows * cols, 3.0f, 4), bias = values(cols, 1.0f, 5),
                 gamma = values(cols, 2.0f, 6), beta = values(cols, 1.0f, 7);
      const auto before = y;
      forms->bias_residual_layer_norm(y.data(), residual.data(), rows, cols, bias.data(),
                                      gamma.data(), beta.data(), 1e-5f);
      for (std::size_t r = 0; r < rows; ++r) {
        std::vector<double> x(cols);
        double mean = 0, var = 0;
        for (std::size_t c = 0; c < cols; ++c) {
          x[c] = double(before[r * cols + c]) + bias[c] + residual[r * cols + c];
          mean += x[c] / double(cols);
        }
        // The variance divides by cols, not cols - 1. For a row of 1 and 3 the mean is 2 and the
        // variance 1, which normalises to about -1 and 1 before gamma and beta.
        for (double v : x) var += (v - mean) * (v - mean) / double(cols);
        for (std::size_t c = 0; c < cols; ++c) {
          // Epsilon is added inside the square root. At width 1 the value equals its mean and the
          // variance is 0, so epsilon prevents 0/0 and the result is just beta.
          const double want = (x[c] - mean) / std::sqrt(var + 1e-5) * gamma[c] + beta[c];
          EXPECT_NEAR(y[r * cols + c], want, 2e-5 * std::max(1.0, std::abs(want))) << cols;
        }
      }
    }
}

TEST(MaskedSoftmaxKernel, WeighsOnlyUnmaskedColumns) {
  for (const KernelForms* forms : kForms)
    for (std::size_t cols : kWidths) {
      // Scores far apart: the smaller ones underflow to exactly zero weight.
      auto s = values(2 * cols, 90.0f, 8);
      std::vector<float> mask(cols, 1.0f);
      // Masks columns 0, 3, 6 and so on, in both rows alike: at width 37 that is 13 columns,
      // leaving 24. Width 1 would lose its only column, so it is unmasked again; the fully masked
      // row has its own test.
      for (std::size_t c = 0; c < cols; c += 3) mask[c] = 0.0f;
      if (cols == 1) mask[0] = 1.0f;
      const auto before = s;
      forms->masked_softmax(s.data(), 2, cols, cols, mask.data());
      for (std::size_t r = 0; r < 2; ++r) {
        // The maximum is taken over unmasked columns only and subtracted before exp, so the
        // largest term is 1. Without that step a float kernel would overflow, as exp(90) is beyond
        // the float range.
        double max = -INFINITY, sum = 0;
        for (std::size_t c = 0; c < cols; ++c)
          if (mask[c] != 0) max = std::max(max, double(before[r * cols + c]));
        for (std::size_t c = 0; c < cols; ++c)
          if (mask[c] != 0) sum += std::exp(double(before[r * cols + c]) - max);
        for (std::size_t c = 0; c < cols; ++c) {
          const double want = mask[c] != 0 ? std::exp(double(before[r * cols + c]) - max) / sum : 0;
          EXPECT_NEAR(s[r * cols + c], want, 1e-6)
              << forms->name << " cols " << cols << " column " << c;
        }
      }
    }
}

// With nothing to weigh, the sum of weights would be 0 and the division would give NaN. Each of
// the 10 columns gets 1/10 instead, whatever its score.
TEST(MaskedSoftmaxKernel, RowWithNoUnmaskedColumnIsSpreadEvenly) {
  std::vector<float> s = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::vector<float> mask(10, 0.0f);
  for (const KernelForms* forms : kForms) {
    auto row = s;
    forms->masked_softmax(row.data(), 1, 10, 10, mask.data());
    for (float v : row) EXPECT_FLOAT_EQ(v, 0.1f) << forms->name;
  }
}

TEST(Pooling, MeanIgnoresPaddingAndNormalisingKeepsZero) {
  // Two sequences of width 3, two components; the second has one real position.
  Matrix states(6, 2);
  // Rows 0 to 2 are the first sequence, rows 3 to 5 the second. The large values sit in padding,
  // where a leak would be plain: averaging all three positions would give 7/3 for the first
  // component instead of 7.
  const float rows[6][2] = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {100, 100}, {-100, 0}};
  for (std::size_t r = 0; r < 6; ++r) std::copy(rows[r], rows[r] + 2, states.row(r));
  const std::vector<float> mask = {1, 1, 1, 1, 0, 0};
  Matrix mean = mean_pool(states, 3, mask);
  // (1 + 3 + 5) / 3 = 3 and (2 + 4 + 6) / 3 = 4.
  EXPECT_EQ(std::vector<float>(mean.row(0), mean.row(0) + 2), (std::vector<float>{3, 4}));
  EXPECT_EQ(std::vector<float>(mean.row(1), mean.row(1) + 2), (std::vector<float>{7, 8}));
  Matrix cls = first_position(states, 3);
  EXPECT_EQ(std::vector<float>(cls.row(1), cls.row(1) + 2), (std::vector<float>{7, 8}));
  // A new matrix is expected to start at zero. Dividing by its length would give NaN, so a zero
  // row has to stay as it is.
  Matrix zero(1, 3);
  normalize_rows(zero);
  EXPECT_EQ(std::vector<float>(zero.row(0), zero.row(0) + 3), (std::vector<float>{0, 0, 0}));
  // Works in place: {3, 4} has length 5 and becomes {0.6, 0.8}.
  normalize_rows(mean);
  EXPECT_NEAR(std::hypot(mean.row(0)[0], mean.row(0)[1]), 1.0, 1e-6);
}

// The opened library computes both products over sub-matrices of wider ones (leading
// dimensions past the width, as a head's columns are), scaled and accumulated.
TEST(Gemm, ProductsOfTheOpenedLibraryMatchTheDefinition) {
  ASSERT_TRUE(open_blas()) << open_blas().error();
  ASSERT_TRUE(open_blas()) << "a second open reuses the first";
  struct Shape {
    std::size_t m, n, k, pad;
  };
  for (Shape s : {Shape{1, 1, 1, 0}, Shape{3, 5, 7, 2}, Shape{17, 9, 33, 5}}) {
    SCOPED_TRACE(fmt::format("{}x{}x{}+{}", s.m, s.n, s.k, s.pad));
    // Leading dimensions are row strides. For {3, 5, 7, 2} the rows of a and b_t are 9 apart and
    // those of b and c are 7 apart. b_t is stored as n rows of k, b as k rows of n.
    const std::size_t lda = s.k + s.pad, ldb_t = s.k + s.pad, ldb = s.n + s.pad, ldc = s.n + s.pad;
    const auto a = values(s.m * lda, 1.0f, 1);
    const auto b_t = values(s.n * ldb_t, 1.0f, 2);
    const auto b = values(s.k * ldb, 1.0f, 3);
    const auto c0 = values(s.m * ldc, 1.0f, 4);
    // Both products start from the same c0, since each scales what is already in c by 2 and adds
    // half the product to it.
    auto c_bt = c0, c_b = c0;
    gemm_a_bt(s.m, s.n, s.k, 0.5f, a.data(), lda, b_t.data(), ldb_t, 2.0f, c_bt.data(), ldc);
    gemm_a_b(s.m, s.n, s.k, 0.5f, a.data(), lda, b.data(), ldb, 2.0f, c_b.data(), ldc);
    for (std::size_t i = 0; i < s.m; ++i) {
      for (std::size_t j = 0; j < ldc; ++j) {
        // Columns from n on lie between the rows of the sub-matrix. They are compared exactly,
        // because a product must not write there at all.
        if (j >= s.n) {
          EXPECT_EQ(c_bt[i * ldc + j], c0[i * ldc + j]) << "padding is left alone";
          EXPECT_EQ(c_b[i * ldc + j], c0[i * ldc + j]) << "padding is left alone";
          continue;
        }
        double with_bt = 0, with_b = 0;
        for (std::size_t p = 0; p < s.k; ++p) {
          with_bt += double{a[i * lda + p]} * b_t[j * ldb_t + p];
          with_b += double{a[i * lda + p]} * b[p * ldb + j];
        }
        EXPECT_NEAR(c_bt[i * ldc + j], 0.5 * with_bt + 2.0 * c0[i * ldc + j], 1e-4);
        EXPECT_NEAR(c_b[i * ldc + j], 0.5 * with_b + 2.0 * c0[i * ldc + j], 1e-4);
      }
    }
  }
}

}  // namespace
}  // namespace keldorn::mem::encoder
