// BLAKE3 over eight chunks at once with AVX2: each 256-bit register holds the same
// state word of eight chunks. A tail of four chunks or fewer goes to the 4-way SSE4.1
// kernel, which every AVX2 processor also has. Built with -mavx2 and only called after
// the CPU check; it uses no library code, so nothing compiled here can leak into
// baseline paths.
#include <immintrin.h>

#include "keldorn-crypto/blake3_impl.h"

namespace keldorn::crypto::blake3_detail {

namespace {

constexpr std::size_t kLanes = 8;

inline __m256i add(__m256i a, __m256i b) {
  return _mm256_add_epi32(a, b);
}
inline __m256i xor_(__m256i a, __m256i b) {
  return _mm256_xor_si256(a, b);
}

inline __m256i rotr16(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9, 8,
                         11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline __m256i rotr12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
inline __m256i rotr8(__m256i x) {
  return _mm256_shuffle_epi8(
      x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                         11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

inline void g(__m256i* v, int a, int b, int c, int d, __m256i mx, __m256i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rotr16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rotr8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor_(v[b], v[c]));
}

inline void round(__m256i* v, const __m256i* m, int r) {
  const std::uint8_t* s = kSchedule.word[r];
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

// Turns eight registers of eight words into eight registers holding word i of each.
inline void transpose(__m256i* x) {
  const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  // Within each 128-bit half: u0 holds word 0 (low half) and word 4 (high half) of rows
  // 0..3, u1 words 1 and 5, and so on; u4..u7 the same for rows 4..7.
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2);
  const __m256i u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3);
  const __m256i u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6);
  const __m256i u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i u7 = _mm256_unpackhi_epi64(t5, t7);
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i set_lanes(const std::uint32_t x[kLanes]) {
  return _mm256_setr_epi32(static_cast<int>(x[0]), static_cast<int>(x[1]), static_cast<int>(x[2]),
                           static_cast<int>(x[3]), static_cast<int>(x[4]), static_cast<int>(x[5]),
                           static_cast<int>(x[6]), static_cast<int>(x[7]));
}

// Hashes the chunks at lane[0..7]; the counter of lane i is counter[i].
void hash8(const std::uint8_t* const lane[kLanes], const std::uint32_t key[8],
           const std::uint64_t counter[kLanes], std::uint32_t flags, __m256i h[8]) {
  for (int i = 0; i < 8; ++i) h[i] = _mm256_set1_epi32(static_cast<int>(key[i]));
  std::uint32_t lo[kLanes];
  std::uint32_t hi[kLanes];
  for (std::size_t i = 0; i < kLanes; ++i) {
    lo[i] = static_cast<std::uint32_t>(counter[i]);
    hi[i] = static_cast<std::uint32_t>(counter[i] >> 32);
  }
  const __m256i counter_lo = set_lanes(lo);
  const __m256i counter_hi = set_lanes(hi);
  const __m256i block_len = _mm256_set1_epi32(static_cast<int>(kBlockLen));

  for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
    __m256i m[16];
    const std::size_t offset = b * kBlockLen;
    for (int half = 0; half < 2; ++half) {
      for (std::size_t i = 0; i < kLanes; ++i) m[8 * half + i] = load(lane[i] + offset + 32 * half);
      transpose(m + 8 * half);
    }
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= kChunkStart;
    if (b == kBlocksPerChunk - 1) block_flags |= kChunkEnd;

    __m256i v[16];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = _mm256_set1_epi32(static_cast<int>(kIv[i]));
    v[12] = counter_lo;
    v[13] = counter_hi;
    v[14] = block_len;
    v[15] = _mm256_set1_epi32(static_cast<int>(block_flags));
    for (int r = 0; r < 7; ++r) round(v, m, r);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
}

}  // namespace

void hash_chunks_avx2(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                      std::uint64_t counter, std::uint32_t flags, std::uint8_t* out) {
  while (count > kLanes / 2) {
    const std::size_t n = count < kLanes ? count : kLanes;
    // Lanes past the last chunk rehash it; their results are dropped.
    const std::uint8_t* lane[kLanes];
    std::uint64_t lane_counter[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
      const std::size_t c = i < n ? i : n - 1;
      lane[i] = input + c * kChunkLen;
      lane_counter[i] = counter + c;
    }
    __m256i h[8];
    hash8(lane, key, lane_counter, flags, h);
    transpose(h);
    for (std::size_t i = 0; i < n; ++i) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
    }
    input += n * kChunkLen;
    counter += n;
    out += 32 * n;
    count -= n;
  }
  if (count > 0) hash_chunks_sse41(input, count, key, counter, flags, out);
}

}  // namespace keldorn::crypto::blake3_detail
