// The components of two vectors of one length at which either is nonzero, in ascending
// order. A sum that starts from +0.0 never becomes -0.0 through an addition, so adding a
// term made only of zeros of either sign (0 * 0, 0 - 0, squared) leaves its bits as they
// are: a sum in component order that skips the other components is the same sum, and a
// sparse vector costs its nonzero components instead of its length.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keldorn::sql {

inline std::uint32_t magnitude_bits(float x) {
  return std::bit_cast<std::uint32_t>(x) & 0x7fffffffu;
}

// Calls step(i) for every i < n at which a[i] or b[i] is not a zero of either sign.
template <typename Step>
void for_each_nonzero(const float* a, const float* b, std::size_t n, Step step) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // The magnitude bits of a[i] | b[i] are zero only when both are zeros of either sign;
  // compared as integers, so no floating-point mode changes the answer.
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i zero = _mm_setzero_si128();
  auto nonzero_lanes = [&](std::size_t at) {
    const __m128i both = _mm_castps_si128(_mm_or_ps(_mm_loadu_ps(a + at), _mm_loadu_ps(b + at)));
    const __m128i zeros = _mm_cmpeq_epi32(_mm_and_si128(both, magnitude), zero);
    return ~static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(zeros))) & 0xfu;
  };
  auto each_nonzero_of_eight = [&](std::size_t at) {
    for (unsigned mask = nonzero_lanes(at) | (nonzero_lanes(at + 4) << 4); mask != 0;
         mask &= mask - 1) {
      step(at + static_cast<std::size_t>(std::countr_zero(mask)));
    }
  };
  // Sixteen components at a time are first tested together, so that a run of zeros in a
  // sparse vector costs one test a sixteen.
  for (; i + 16 <= n; i += 16) {
    const __m128 low = _mm_or_ps(_mm_or_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)),
                                 _mm_or_ps(_mm_loadu_ps(a + i + 4), _mm_loadu_ps(b + i + 4)));
    const __m128 high = _mm_or_ps(_mm_or_ps(_mm_loadu_ps(a + i + 8), _mm_loadu_ps(b + i + 8)),
                                  _mm_or_ps(_mm_loadu_ps(a + i + 12), _mm_loadu_ps(b + i + 12)));
    const __m128i any = _mm_and_si128(_mm_castps_si128(_mm_or_ps(low, high)), magnitude);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) == 0xffff) continue;
    each_nonzero_of_eight(i);
    each_nonzero_of_eight(i + 8);
  }
  for (; i + 8 <= n; i += 8) each_nonzero_of_eight(i);
#endif
  for (; i < n; ++i) {
    if ((magnitude_bits(a[i]) | magnitude_bits(b[i])) != 0) step(i);
  }
}

}  // namespace keldorn::sql
