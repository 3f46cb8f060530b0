/*
 * Computes the distances between vectors, picking a kernel on each call from the processor's
 * features and one process-wide override. The public functions take their length from the first
 * span and hand raw pointers to the kernels, so the other arguments must hold at least as many
 * values. The f64 kernels share a fixed order of additions, which is what makes their results
 * agree bit for bit; changing the order in one means changing it in its counterparts. Results
 * become sortable integers through the key functions.
 */
#include "lorix-ann/distance.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cmath>

#include "platform/cpu_features.h"

namespace keldorn::lorix_ann {

namespace {

// Shared by all threads. Relaxed access is enough because the flag publishes no other data.
std::atomic<bool> g_force_portable{false};

bool hardware_has_vector_kernels() {
  // Both features are required because the vector kernels are compiled for the two together;
  // running them without either could hit an illegal instruction.
  const auto& f = platform::cpu_features();
  return f.avx2 && f.fma;
}

float l2_portable(const float* a, const float* b, std::size_t n) {
  // Component i of the full blocks goes to lane i mod 4, and what is left is added after the lanes
  // are combined. With n = 6, components 0 to 3 fill the lanes and 4 and 5 join the sum one by
  // one.
  float lane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      const float d = a[i + j] - b[i + j];
      const float sq = d * d;
      lane[j] = lane[j] + sq;
    }
  }
  float sum = (lane[3] + lane[2]) + (lane[1] + lane[0]);
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    const float sq = d * d;
    sum = sum + sq;
  }
  return sum;
}

// Folds the upper half onto the lower, then pairs 0 with 2 and 1 with 3, then adds the two
// results. Lanes 1 to 8 become 6, 8, 10, 12, then 16 and 20, then 36.
__attribute__((target("avx2,fma"))) float horizontal_sum(__m256 v) {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  __m128 s = _mm_add_ps(lo, hi);
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 1));
  return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) float l2_avx2(const float* a, const float* b, std::size_t n) {
  // Four accumulators let the fused additions overlap instead of each waiting for the one before.
  // With n = 45, one block of 32 and one of 8 are taken by vectors and the last 5 components
  // singly.
  __m256 acc0 = _mm256_setzero_ps();
  __m256 acc1 = _mm256_setzero_ps();
  __m256 acc2 = _mm256_setzero_ps();
  __m256 acc3 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    const __m256 d2 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16));
    const __m256 d3 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24));
    acc0 = _mm256_fmadd_ps(d0, d0, acc0);
    acc1 = _mm256_fmadd_ps(d1, d1, acc1);
    acc2 = _mm256_fmadd_ps(d2, d2, acc2);
    acc3 = _mm256_fmadd_ps(d3, d3, acc3);
  }
  for (; i + 8 <= n; i += 8) {
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    acc0 = _mm256_fmadd_ps(d, d, acc0);
  }
  float sum = horizontal_sum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    // Fused like the vector steps, so each tail term is also rounded once.
    sum = std::fma(d, d, sum);
  }
  return sum;
}

double dot_portable(const float* a, const float* b, std::size_t n) {
  double acc[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (std::size_t j = 0; j < 4; ++j) {
      acc[j] += static_cast<double>(a[i + j]) * static_cast<double>(b[i + j]);
    }
  }
  // This grouping is repeated in dot_avx2, dot4_avx2 and dot_sparse. Floating-point addition is
  // not associative, so another grouping here alone could change the last bits.
  double sum = (acc[1] + acc[3]) + (acc[0] + acc[2]);
  for (; i < n; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return sum;
}

// Products of two f32 values are exact in f64, so fused or not the lanes hold the same
// bits as the portable loop.
__attribute__((target("avx2,fma"))) double dot_avx2(const float* a, const float* b, std::size_t n) {
  __m256d acc = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(a + i));
    const __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(b + i));
    acc = _mm256_fmadd_pd(x, y, acc);
  }
  // _mm256_store_pd needs a 32-byte aligned address.
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, acc);
  double sum = (lanes[1] + lanes[3]) + (lanes[0] + lanes[2]);
  for (; i < n; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  return sum;
}

// Four rows against one query, each row's lanes exactly as dot_portable runs them.
void dot4_portable(const float* q, const float* const rows[4], std::size_t n, double out[4]) {
  for (std::size_t r = 0; r < 4; ++r) out[r] = dot_portable(q, rows[r], n);
}

// Four independent lane sets, one per row: the same additions as dot_avx2 per row, so
// the same bits, but four chains in flight instead of one. The accumulators are named
// variables so that they stay in registers.
__attribute__((target("avx2,fma"))) void dot4_avx2(const float* q, const float* const rows[4],
                                                   std::size_t n, double out[4]) {
  const float* r0 = rows[0];
  const float* r1 = rows[1];
  const float* r2 = rows[2];
  const float* r3 = rows[3];
  __m256d a0 = _mm256_setzero_pd();
  __m256d a1 = _mm256_setzero_pd();
  __m256d a2 = _mm256_setzero_pd();
  __m256d a3 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // The query block is widened once and used for all four rows.
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(q + i));
    a0 = _mm256_fmadd_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(r0 + i)), a0);
    a1 = _mm256_fmadd_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(r1 + i)), a1);
    a2 = _mm256_fmadd_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(r2 + i)), a2);
    a3 = _mm256_fmadd_pd(x, _mm256_cvtps_pd(_mm_loadu_ps(r3 + i)), a3);
  }
  alignas(32) double lanes[4][4];
  _mm256_store_pd(lanes[0], a0);
  _mm256_store_pd(lanes[1], a1);
  _mm256_store_pd(lanes[2], a2);
  _mm256_store_pd(lanes[3], a3);
  for (std::size_t r = 0; r < 4; ++r) {
    double sum = (lanes[r][1] + lanes[r][3]) + (lanes[r][0] + lanes[r][2]);
    // Starts from i without advancing it, so each row's tail begins at the same component.
    for (std::size_t j = i; j < n; ++j) {
      sum += static_cast<double>(q[j]) * static_cast<double>(rows[r][j]);
    }
    out[r] = sum;
  }
}

// The f64 sum of exact products in component order from -0.0, negated and rounded.
float inner_portable(const float* a, const float* b, std::size_t n) {
  if (n == 0) return 0.0f;
  // Starting from -0.0 keeps the sign of a sum of negative zeros: if every product is -0.0, the
  // negated result is +0.0, whereas a +0.0 start would give -0.0. The two zeros have different
  // distance keys.
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
  // The sum is rounded to f32 once, at the end. Negation makes a larger inner product a smaller
  // distance.
  return -static_cast<float>(sum);
}

void inner4_portable(const float* q, const float* const rows[4], std::size_t n, float out[4]) {
  for (std::size_t r = 0; r < 4; ++r) out[r] = inner_portable(q, rows[r], n);
}

// One f64 lane per row, each adding its products strictly in component order: blocks of
// four components are loaded row by row and transposed so that one vector addition
// advances all four rows by one component.
__attribute__((target("avx2,fma"))) void inner4_avx2(const float* q, const float* const rows[4],
                                                     std::size_t n, float out[4]) {
  if (n == 0) {
    for (std::size_t r = 0; r < 4; ++r) out[r] = 0.0f;
    return;
  }
  __m256d acc = _mm256_set1_pd(-0.0);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d r0 = _mm256_cvtps_pd(_mm_loadu_ps(rows[0] + i));
    const __m256d r1 = _mm256_cvtps_pd(_mm_loadu_ps(rows[1] + i));
    const __m256d r2 = _mm256_cvtps_pd(_mm_loadu_ps(rows[2] + i));
    const __m256d r3 = _mm256_cvtps_pd(_mm_loadu_ps(rows[3] + i));
    // The unpacks interleave two rows: t0 holds components 0 and 2 of rows 0 and 1, t1 components
    // 1 and 3, and t2 and t3 the same for rows 2 and 3.
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    // Selector 0x20 joins the low halves and 0x31 the high halves, so c0 holds component 0 of rows
    // 0 to 3, and c1 to c3 the next components.
    const __m256d c0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    const __m256d c1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    const __m256d c2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    const __m256d c3 = _mm256_permute2f128_pd(t1, t3, 0x31);
    // These four additions must stay in this order to match the one-row loop. The f64 products are
    // exact, so only the additions round.
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(q[i]), c0));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(q[i + 1]), c1));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(q[i + 2]), c2));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_set1_pd(q[i + 3]), c3));
  }
  alignas(32) double sums[4];
  _mm256_store_pd(sums, acc);
  for (std::size_t r = 0; r < 4; ++r) {
    double sum = sums[r];
    for (std::size_t j = i; j < n; ++j) {
      sum += static_cast<double>(q[j]) * static_cast<double>(rows[r][j]);
    }
    out[r] = -static_cast<float>(sum);
  }
}

float sq8_portable(const float* q, const std::uint8_t* codes, const float* mins,
                   const float* scales, std::size_t n) {
  float sum = -0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    // Rebuilds the stored value from its code: code 10 with scale 0.5 and minimum -1 gives 4, so a
    // query value of 6 adds 4 to the sum.
    const float r = std::fma(static_cast<float>(codes[i]), scales[i], mins[i]);
    const float d = q[i] - r;
    const float sq = d * d;
    sum = sum + sq;
  }
  return sum;
}

__attribute__((target("avx2,fma"))) float sq8_avx2(const float* q, const std::uint8_t* codes,
                                                   const float* mins, const float* scales,
                                                   std::size_t n) {
  __m256 acc = _mm256_set1_ps(-0.0f);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // Reads exactly eight bytes, so the last block does not run past the codes. The widening below
    // is unsigned: code 200 stays 200.
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(codes + i));
    const __m256 c = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
    const __m256 r = _mm256_fmadd_ps(c, _mm256_loadu_ps(scales + i), _mm256_loadu_ps(mins + i));
    const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(q + i), r);
    acc = _mm256_fmadd_ps(d, d, acc);
  }
  // Lanes still at -0.0 add up to -0.0, so with fewer than eight dimensions the tail starts from
  // the same value as the portable loop.
  float sum = horizontal_sum(acc);
  for (; i < n; ++i) {
    const float r = std::fma(static_cast<float>(codes[i]), scales[i], mins[i]);
    const float d = q[i] - r;
    sum = std::fma(d, d, sum);
  }
  return sum;
}

}  // namespace

std::uint32_t distance_key(float distance) {
  const auto bits = std::bit_cast<std::uint32_t>(distance);
  // Inverting the negatives reverses their order, since their bit patterns grow with magnitude.
  // -2.0 maps to 0x3FFFFFFF, -1.0 to 0x407FFFFF and 1.0 to 0xBF800000, which compare in the order
  // of the distances.
  return (bits & 0x80000000u) == 0 ? bits | 0x80000000u : ~bits;
}

float decode_distance_key(std::uint32_t key) {
  // The key's top bit tells which branch made it, so each step can be undone exactly: 0xBF800000
  // gives 0x3F800000, which is 1.0.
  const std::uint32_t bits = (key & 0x80000000u) != 0 ? key & 0x7FFFFFFFu : ~key;
  return std::bit_cast<float>(bits);
}

bool vector_kernels_active() {
  // The processor is asked once, on the first call; the override is read each time, so it can be
  // switched while the program runs.
  static const bool hardware = hardware_has_vector_kernels();
  return hardware && !g_force_portable.load(std::memory_order_relaxed);
}

void force_portable_kernels(bool portable) {
  g_force_portable.store(portable, std::memory_order_relaxed);
}

float l2_squared(std::span<const float> a, std::span<const float> b) {
  return vector_kernels_active() ? l2_avx2(a.data(), b.data(), a.size())
                                 : l2_portable(a.data(), b.data(), a.size());
}

double dot(std::span<const float> a, std::span<const float> b) {
  return vector_kernels_active() ? dot_avx2(a.data(), b.data(), a.size())
                                 : dot_portable(a.data(), b.data(), a.size());
}

void dot4(std::span<const float> query, const float* const rows[4], double out[4]) {
  if (vector_kernels_active()) {
    dot4_avx2(query.data(), rows, query.size(), out);
  } else {
    dot4_portable(query.data(), rows, query.size(), out);
  }
}

// A lane starts at +0.0 and a sum of finite values is -0.0 only when both are, so no lane
// is ever -0.0 and adding a zero product (+0.0 or -0.0) leaves it unchanged: skipping the
// zero components keeps every lane's bits.
double dot_sparse(std::span<const float> dense, std::span<const SparseComponent> nonzeros) {
  // Rounds the dimension down to a multiple of four, the point where the dense kernels switch from
  // lanes to the tail. For 10 dimensions this is 8: index 6 goes to lane 2, index 9 is added after
  // the lanes are combined.
  const std::size_t lanes_end = dense.size() & ~std::size_t{3};
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t k = 0;
  // Relies on ascending indices: the loop stops at the first tail entry, and a lower index after
  // it would be added outside its lane.
  for (; k < nonzeros.size() && nonzeros[k].index < lanes_end; ++k) {
    const auto [index, value] = nonzeros[k];
    lane[index & 3] += static_cast<double>(dense[index]) * static_cast<double>(value);
  }
  double sum = (lane[1] + lane[3]) + (lane[0] + lane[2]);
  for (; k < nonzeros.size(); ++k) {
    const auto [index, value] = nonzeros[k];
    sum += static_cast<double>(dense[index]) * static_cast<double>(value);
  }
  return sum;
}

float inner_distance(std::span<const float> a, std::span<const float> b) {
  // A single row's additions form one strictly ordered chain, so the scalar loop serves both paths
  // here.
  return inner_portable(a.data(), b.data(), a.size());
}

void inner_distance4(std::span<const float> query, const float* const rows[4], float out[4]) {
  if (vector_kernels_active()) {
    inner4_avx2(query.data(), rows, query.size(), out);
  } else {
    inner4_portable(query.data(), rows, query.size(), out);
  }
}

float cosine_from_norms(double dot_product, double norm_a, double norm_b) {
  const double g = norm_b * norm_a;
  // Tested before the division, which would otherwise give NaN for a zero vector.
  if (g == 0.0) return 1.0f;
  double c = dot_product / g;
  // Rounding can push the ratio slightly past 1 for parallel vectors; without the clamp the
  // distance would come out just below zero. A NaN fails both comparisons and passes through.
  if (c < -1.0) c = -1.0;
  if (c > 1.0) c = 1.0;
  return static_cast<float>(1.0 - c);
}

float cosine_distance(std::span<const float> a, std::span<const float> b) {
  // The norms come from the same dot kernel as the product, at the cost of three passes over the
  // data.
  return cosine_from_norms(dot(a, b), std::sqrt(dot(a, a)), std::sqrt(dot(b, b)));
}

float metric_distance(LorixMetric metric, std::span<const float> a, std::span<const float> b) {
  switch (metric) {
    case LorixMetric::L2:
      return l2_squared(a, b);
    case LorixMetric::Inner:
      return inner_distance(a, b);
    case LorixMetric::Cosine:
      return cosine_distance(a, b);
  }
  // Reached only if metric holds none of the three values above.
  return l2_squared(a, b);
}

float sq8_squared_distance(std::span<const float> query, const std::uint8_t* codes,
                           const float* mins, const float* scales) {
  // codes, mins and scales are bare pointers and must each cover query.size() entries.
  return vector_kernels_active() ? sq8_avx2(query.data(), codes, mins, scales, query.size())
                                 : sq8_portable(query.data(), codes, mins, scales, query.size());
}

}  // namespace keldorn::lorix_ann
