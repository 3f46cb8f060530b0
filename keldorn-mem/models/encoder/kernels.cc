/*
 * Computes activations, layer normalisation and masked softmax in place, one row at a time, in a
 * scalar form and in one that takes eight floats per step. The vector loops leave up to seven
 * columns at the end of a row to scalar code, so neither form needs padding or alignment. The
 * public functions go through machine_kernels, which picks a table of function pointers on first
 * use and keeps it. Normalisation and softmax pass over each row several times, a later pass
 * reading what an earlier one stored.
 */
#include "keldorn-mem/models/encoder/kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/cpu_features.h"

namespace keldorn::mem::encoder {

namespace {

constexpr float kSqrtHalf = 0.70710678118654752f;
constexpr float kSqrtTwoOverPi = 0.79788456080286536f;

// Portable forms.

float activate(float x, Activation act) {
  // The AVX2 form also calls this for its tail columns, so a change to a formula has to be made in
  // activate_avx2 too, or columns of one row would follow different functions.
  switch (act) {
    case Activation::Gelu:
      return 0.5f * x * (1.0f + std::erf(x * kSqrtHalf));
    case Activation::GeluTanh:
      return 0.5f * x * (1.0f + std::tanh(kSqrtTwoOverPi * (x + 0.044715f * x * x * x)));
    case Activation::Relu:
      return x > 0.0f ? x : 0.0f;
    case Activation::Tanh:
      return std::tanh(x);
    case Activation::Identity:
      return x;
  }
  return x;
}

void bias_activation_portable(float* y, std::size_t rows, std::size_t cols, const float* bias,
                              Activation act) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * cols;
    for (std::size_t c = 0; c < cols; ++c) row[c] = activate(row[c] + (bias ? bias[c] : 0.0f), act);
  }
}

// Three passes per row: add bias and residual while summing, take the variance around the mean,
// then normalise, scale and shift. For a row 1, 3 the mean is 2 and the variance 1, so with a
// negligible eps, gamma 1 and beta 0 it becomes -1, 1.
void layer_norm_portable(float* y, const float* residual, std::size_t rows, std::size_t cols,
                         const float* bias, const float* gamma, const float* beta, float eps) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * cols;
    const float* res = residual ? residual + r * cols : nullptr;
    float sum = 0.0f;
    for (std::size_t c = 0; c < cols; ++c) {
      row[c] += (bias ? bias[c] : 0.0f) + (res ? res[c] : 0.0f);
      sum += row[c];
    }
    const float mean = sum / static_cast<float>(cols);
    float sq = 0.0f;
    for (std::size_t c = 0; c < cols; ++c) sq += (row[c] - mean) * (row[c] - mean);
    // A positive eps keeps this finite for a row of equal values: the variance is 0, each
    // difference is 0 and the row comes out as beta.
    const float inv = 1.0f / std::sqrt(sq / static_cast<float>(cols) + eps);
    for (std::size_t c = 0; c < cols; ++c) row[c] = (row[c] - mean) * inv * gamma[c] + beta[c];
  }
}

void spread_evenly(float* row, std::size_t cols) {
  std::fill(row, row + cols, 1.0f / static_cast<float>(cols));
}

void masked_softmax_portable(float* s, std::size_t rows, std::size_t cols, std::size_t ld,
                             const float* key_mask) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = s + r * ld;
    float max = -std::numeric_limits<float>::infinity();
    for (std::size_t c = 0; c < cols; ++c) {
      if (key_mask[c] != 0.0f) max = std::max(max, row[c]);
    }
    // Unmasked scores that are all -infinity end here as well, since subtracting the maximum from
    // them would give NaN.
    if (max == -std::numeric_limits<float>::infinity()) {
      spread_evenly(row, cols);
      continue;
    }
    float sum = 0.0f;
    for (std::size_t c = 0; c < cols; ++c) {
      // Subtracting the maximum makes the largest term e^0 = 1, so nothing overflows and the sum
      // is at least 1. Unmasked scores 1000 and 1001 become 0.368 and 1, then 0.269 and 0.731
      // after the division.
      row[c] = key_mask[c] != 0.0f ? std::exp(row[c] - max) : 0.0f;
      sum += row[c];
    }
    const float inv = 1.0f / sum;
    for (std::size_t c = 0; c < cols; ++c) row[c] *= inv;
  }
}

// AVX2/FMA forms.

#define KELDORN_AVX2 __attribute__((target("avx2,fma")))

// Folds eight lanes to one in three steps: lanes 4-7 onto 0-3, then 2-3 onto 0-1, then 1 onto 0.
// The additions happen in another order than in the scalar loop, so the last bits may differ.
KELDORN_AVX2 float horizontal_sum(__m256 v) {
  __m128 lo = _mm256_castps256_ps128(v);
  __m128 hi = _mm256_extractf128_ps(v, 1);
  lo = _mm_add_ps(lo, hi);
  lo = _mm_add_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_add_ss(lo, _mm_shuffle_ps(lo, lo, 1));
  return _mm_cvtss_f32(lo);
}

KELDORN_AVX2 float horizontal_max(__m256 v) {
  __m128 lo = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  lo = _mm_max_ps(lo, _mm_movehl_ps(lo, lo));
  lo = _mm_max_ss(lo, _mm_shuffle_ps(lo, lo, 1));
  return _mm_cvtss_f32(lo);
}

// e^x to about 2 ulp over [-87.3, 88]: x = n ln2 + r with |r| <= ln2 / 2, e^r by its
// degree-6 Taylor polynomial, 2^n through the exponent bits. Below the range the result
// flushes to 0, above it saturates.
KELDORN_AVX2 __m256 exp_avx2(__m256 x) {
  const __m256 hi = _mm256_set1_ps(88.0f);
  const __m256 lo = _mm256_set1_ps(-87.3365447504019f);
  // Taken before the clamp, which would hide the lanes that were too low; the final andnot zeroes
  // them.
  const __m256 below = _mm256_cmp_ps(x, lo, _CMP_LT_OQ);
  // The clamp keeps n within -126 to 127, so that n + 127 is a normal exponent field from 1 to
  // 254.
  x = _mm256_min_ps(_mm256_max_ps(x, lo), hi);
  const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln2 is subtracted in two parts, a short one whose product with n is exact and a small
  // correction, so r keeps its low bits. For x = 1, n is 1 and r about 0.307.
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
  __m256 p = _mm256_set1_ps(1.0f / 720.0f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  // Builds 2^n as a float from its bits: n = 3 puts 130 in the exponent field over a zero
  // mantissa, which reads as 8.
  const __m256i bits =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  const __m256 out = _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
  return _mm256_andnot_ps(below, out);
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), odd in x.
KELDORN_AVX2 __m256 erf_avx2(__m256 x) {
  // Works on |x| and puts the sign bit back at the end, because the approximation in t holds only
  // for x >= 0.
  const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
  const __m256 a = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  const __m256 t = _mm256_div_ps(
      _mm256_set1_ps(1.0f), _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  const __m256 e = exp_avx2(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
  const __m256 y = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
  return _mm256_or_ps(y, sign);
}

// tanh(u) = 1 - 2 / (e^(2u) + 1), saturating to +-1.
KELDORN_AVX2 __m256 tanh_avx2(__m256 u) {
  // For large positive u the exponential stops at e^88, whose reciprocal vanishes next to 1,
  // giving 1; for large negative u it is 0, giving 1 - 2 = -1.
  const __m256 e = exp_avx2(_mm256_mul_ps(u, _mm256_set1_ps(2.0f)));
  return _mm256_sub_ps(_mm256_set1_ps(1.0f),
                       _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, _mm256_set1_ps(1.0f))));
}

KELDORN_AVX2 __m256 activate_avx2(__m256 x, Activation act) {
  switch (act) {
    case Activation::Gelu:
      return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x),
                           _mm256_add_ps(_mm256_set1_ps(1.0f),
                                         erf_avx2(_mm256_mul_ps(x, _mm256_set1_ps(kSqrtHalf)))));
    case Activation::GeluTanh: {
      const __m256 x3 = _mm256_mul_ps(_mm256_mul_ps(x, x), x);
      const __m256 u = _mm256_mul_ps(_mm256_set1_ps(kSqrtTwoOverPi),
                                     _mm256_fmadd_ps(x3, _mm256_set1_ps(0.044715f), x));
      return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x),
                           _mm256_add_ps(_mm256_set1_ps(1.0f), tanh_avx2(u)));
    }
    case Activation::Relu:
      return _mm256_max_ps(x, _mm256_setzero_ps());
    case Activation::Tanh:
      return tanh_avx2(x);
    case Activation::Identity:
      return x;
  }
  return x;
}

KELDORN_AVX2 void bias_activation_avx2(float* y, std::size_t rows, std::size_t cols,
                                       const float* bias, Activation act) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * cols;
    std::size_t c = 0;
    // With 19 columns this handles 0-15 in two steps and leaves 16-18 to the scalar loop; the
    // bound keeps a load from crossing the row's end.
    for (; c + 8 <= cols; c += 8) {
      __m256 v = _mm256_loadu_ps(row + c);
      if (bias) v = _mm256_add_ps(v, _mm256_loadu_ps(bias + c));
      _mm256_storeu_ps(row + c, activate_avx2(v, act));
    }
    for (; c < cols; ++c) row[c] = activate(row[c] + (bias ? bias[c] : 0.0f), act);
  }
}

KELDORN_AVX2 void layer_norm_avx2(float* y, const float* residual, std::size_t rows,
                                  std::size_t cols, const float* bias, const float* gamma,
                                  const float* beta, float eps) {
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = y + r * cols;
    const float* res = residual ? residual + r * cols : nullptr;
    // acc holds eight partial sums and tail the columns after the last full eight; the two are
    // joined for the mean, and again for the variance.
    __m256 acc = _mm256_setzero_ps();
    float tail = 0.0f;
    std::size_t c = 0;
    for (; c + 8 <= cols; c += 8) {
      __m256 v = _mm256_loadu_ps(row + c);
      if (bias) v = _mm256_add_ps(v, _mm256_loadu_ps(bias + c));
      if (res) v = _mm256_add_ps(v, _mm256_loadu_ps(res + c));
      // Stored back because the variance and scaling passes read these sums, not the original
      // values.
      _mm256_storeu_ps(row + c, v);
      acc = _mm256_add_ps(acc, v);
    }
    for (; c < cols; ++c) {
      row[c] += (bias ? bias[c] : 0.0f) + (res ? res[c] : 0.0f);
      tail += row[c];
    }
    const float mean = (horizontal_sum(acc) + tail) / static_cast<float>(cols);
    const __m256 vmean = _mm256_set1_ps(mean);
    acc = _mm256_setzero_ps();
    tail = 0.0f;
    for (c = 0; c + 8 <= cols; c += 8) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(row + c), vmean);
      acc = _mm256_fmadd_ps(d, d, acc);
    }
    for (; c < cols; ++c) tail += (row[c] - mean) * (row[c] - mean);
    const float inv =
        1.0f / std::sqrt((horizontal_sum(acc) + tail) / static_cast<float>(cols) + eps);
    const __m256 vinv = _mm256_set1_ps(inv);
    for (c = 0; c + 8 <= cols; c += 8) {
      const __m256 n = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + c), vmean), vinv);
      _mm256_storeu_ps(row + c,
                       _mm256_fmadd_ps(n, _mm256_loadu_ps(gamma + c), _mm256_loadu_ps(beta + c)));
    }
    for (; c < cols; ++c) row[c] = (row[c] - mean) * inv * gamma[c] + beta[c];
  }
}

KELDORN_AVX2 void masked_softmax_avx2(float* s, std::size_t rows, std::size_t cols, std::size_t ld,
                                      const float* key_mask) {
  const __m256 neg_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
  const __m256 zero = _mm256_setzero_ps();
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = s + r * ld;
    __m256 vmax = neg_inf;
    float max = -std::numeric_limits<float>::infinity();
    std::size_t c = 0;
    for (; c + 8 <= cols; c += 8) {
      // Lanes whose mask is zero turn into -infinity before the maximum, so they cannot win it.
      // The comparison counts NaN as non-zero, as the scalar != does.
      const __m256 keep = _mm256_cmp_ps(_mm256_loadu_ps(key_mask + c), zero, _CMP_NEQ_UQ);
      vmax = _mm256_max_ps(vmax, _mm256_blendv_ps(neg_inf, _mm256_loadu_ps(row + c), keep));
    }
    for (; c < cols; ++c) {
      if (key_mask[c] != 0.0f) max = std::max(max, row[c]);
    }
    max = std::max(max, horizontal_max(vmax));
    if (max == -std::numeric_limits<float>::infinity()) {
      spread_evenly(row, cols);
      continue;
    }
    const __m256 vm = _mm256_set1_ps(max);
    __m256 acc = zero;
    float tail = 0.0f;
    for (c = 0; c + 8 <= cols; c += 8) {
      const __m256 keep = _mm256_cmp_ps(_mm256_loadu_ps(key_mask + c), zero, _CMP_NEQ_UQ);
      // Masked lanes go through the exponential too; the and with keep turns their result into 0.
      const __m256 e = _mm256_and_ps(exp_avx2(_mm256_sub_ps(_mm256_loadu_ps(row + c), vm)), keep);
      _mm256_storeu_ps(row + c, e);
      acc = _mm256_add_ps(acc, e);
    }
    for (; c < cols; ++c) {
      row[c] = key_mask[c] != 0.0f ? std::exp(row[c] - max) : 0.0f;
      tail += row[c];
    }
    const float inv = 1.0f / (horizontal_sum(acc) + tail);
    const __m256 vinv = _mm256_set1_ps(inv);
    for (c = 0; c + 8 <= cols; c += 8)
      _mm256_storeu_ps(row + c, _mm256_mul_ps(_mm256_loadu_ps(row + c), vinv));
    for (; c < cols; ++c) row[c] *= inv;
  }
}

constexpr KernelForms kPortable{"portable", bias_activation_portable, layer_norm_portable,
                                masked_softmax_portable};
// These functions hold AVX2 and FMA instructions whatever the build's baseline, so they must be
// reached only after the check in machine_kernels.
constexpr KernelForms kAvx2{"avx2", bias_activation_avx2, layer_norm_avx2, masked_softmax_avx2};

}  // namespace

const KernelForms& portable_kernels() {
  return kPortable;
}

const KernelForms& machine_kernels() {
  // The reference is bound once, and later calls skip the test. Both features are required because
  // the kernels mix AVX2 integer steps with fused multiply-adds.
  static const KernelForms& forms =
      platform::cpu_features().avx2 && platform::cpu_features().fma ? kAvx2 : kPortable;
  return forms;
}

void bias_activation(float* y, std::size_t rows, std::size_t cols, const float* bias,
                     Activation act) {
  machine_kernels().bias_activation(y, rows, cols, bias, act);
}

void bias_residual_layer_norm(float* y, const float* residual, std::size_t rows, std::size_t cols,
                              const float* bias, const float* gamma, const float* beta, float eps) {
  machine_kernels().bias_residual_layer_norm(y, residual, rows, cols, bias, gamma, beta, eps);
}

void masked_softmax(float* s, std::size_t rows, std::size_t cols, std::size_t ld,
                    const float* key_mask) {
  machine_kernels().masked_softmax(s, rows, cols, ld, key_mask);
}

}  // namespace keldorn::mem::encoder
