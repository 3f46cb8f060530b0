// The components of two vectors of one length at which either is nonzero, in ascending
// order. A sum that starts from +0.0 never becomes -0.0 through an addition, so adding a
// term made only of zeros of either sign (0 * 0, 0 - 0, squared) leaves its bits as they
// are: a sum in component order that skips the other components is the same sum, and a
// sparse vector costs its nonzero components instead of its length. The stored walks read
// a vector where a row holds it, as little-endian floats at any alignment.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The float stored little-endian at `at`, which may lie at any alignment.
inline float load_stored_float(const std::uint8_t* at) {
  std::uint32_t bits;
  std::memcpy(&bits, at, sizeof bits);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<float>(bits);
}

namespace detail {

// The walk behind both stored-vector overloads below; with kWithB a component counts as
// nonzero when either vector's is.
template <bool kWithB, typename Step>
void each_stored_nonzero(const std::uint8_t* a, const float* b, std::size_t n, Step step) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
  const __m128i zero = _mm_setzero_si128();
  auto lanes = [&](std::size_t at) {
    __m128i bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * at));
    if constexpr (kWithB) bits = _mm_or_si128(bits, _mm_castps_si128(_mm_loadu_ps(b + at)));
    return _mm_and_si128(bits, magnitude);
  };
  // Sixteen components at a time: their zero tests packed into one byte mask, so that a
  // run of zeros costs one test a sixteen and a nonzero one a bit of the mask.
  for (; i + 16 <= n; i += 16) {
    const __m128i zeros01 =
        _mm_packs_epi32(_mm_cmpeq_epi32(lanes(i), zero), _mm_cmpeq_epi32(lanes(i + 4), zero));
    const __m128i zeros23 =
        _mm_packs_epi32(_mm_cmpeq_epi32(lanes(i + 8), zero), _mm_cmpeq_epi32(lanes(i + 12), zero));
    for (unsigned mask =
             ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(zeros01, zeros23))) & 0xffffu;
         mask != 0; mask &= mask - 1) {
      step(i + static_cast<std::size_t>(std::countr_zero(mask)));
    }
  }
#endif
  for (; i < n; ++i) {
    std::uint32_t bits = magnitude_bits(load_stored_float(a + 4 * i));
    if constexpr (kWithB) bits |= magnitude_bits(b[i]);
    if (bits != 0) step(i);
  }
}

}  // namespace detail

// Calls step(i) for every i < n at which stored float i of `a` (n little-endian floats
// at any alignment) is not a zero of either sign.
template <typename Step>
void for_each_stored_nonzero(const std::uint8_t* a, std::size_t n, Step step) {
  detail::each_stored_nonzero<false>(a, nullptr, n, step);
}

// The same where stored float i of `a` or b[i] is not a zero of either sign.
template <typename Step>
void for_each_stored_nonzero(const std::uint8_t* a, const float* b, std::size_t n, Step step) {
  detail::each_stored_nonzero<true>(a, b, n, step);
}

}  // namespace keldorn::sql
