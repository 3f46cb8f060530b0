// BLAKE3 over four chunks at once with SSE4.1: each 128-bit register holds the same
// state word of four chunks, so one instruction advances all four compressions.
// Built with -msse4.1 and only called after the CPU check; it uses no library code,
// so nothing compiled here can leak into baseline paths.
#include <immintrin.h>

#include "keldorn-crypto/blake3_impl.h"

namespace keldorn::crypto::blake3_detail {

namespace {

constexpr std::size_t kLanes = 4;

inline __m128i add(__m128i a, __m128i b) {
  return _mm_add_epi32(a, b);
}
inline __m128i xor_(__m128i a, __m128i b) {
  return _mm_xor_si128(a, b);
}

inline __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline __m128i rotr12(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
inline __m128i rotr8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
inline __m128i rotr7(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

inline void g(__m128i* v, int a, int b, int c, int d, __m128i mx, __m128i my) {
  v[a] = add(add(v[a], v[b]), mx);
  v[d] = rotr16(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr12(xor_(v[b], v[c]));
  v[a] = add(add(v[a], v[b]), my);
  v[d] = rotr8(xor_(v[d], v[a]));
  v[c] = add(v[c], v[d]);
  v[b] = rotr7(xor_(v[b], v[c]));
}

inline void round(__m128i* v, const __m128i* m, int r) {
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

// Turns four registers of four words into four registers holding word i of each.
inline void transpose(__m128i* x) {
  const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]);
  const __m128i t1 = _mm_unpackhi_epi32(x[0], x[1]);
  const __m128i t2 = _mm_unpacklo_epi32(x[2], x[3]);
  const __m128i t3 = _mm_unpackhi_epi32(x[2], x[3]);
  x[0] = _mm_unpacklo_epi64(t0, t2);
  x[1] = _mm_unpackhi_epi64(t0, t2);
  x[2] = _mm_unpacklo_epi64(t1, t3);
  x[3] = _mm_unpackhi_epi64(t1, t3);
}

inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Hashes the chunks at lane[0..3]; the counter of lane i is counter[i].
void hash4(const std::uint8_t* const lane[kLanes], const std::uint32_t key[8],
           const std::uint64_t counter[kLanes], std::uint32_t flags, __m128i h[8]) {
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  const __m128i counter_lo =
      _mm_setr_epi32(static_cast<int>(counter[0]), static_cast<int>(counter[1]),
                     static_cast<int>(counter[2]), static_cast<int>(counter[3]));
  const __m128i counter_hi =
      _mm_setr_epi32(static_cast<int>(counter[0] >> 32), static_cast<int>(counter[1] >> 32),
                     static_cast<int>(counter[2] >> 32), static_cast<int>(counter[3] >> 32));
  const __m128i block_len = _mm_set1_epi32(static_cast<int>(kBlockLen));

  for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
    __m128i m[16];
    const std::size_t offset = b * kBlockLen;
    for (int q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < kLanes; ++i) m[4 * q + i] = load(lane[i] + offset + 16 * q);
      transpose(m + 4 * q);
    }
    std::uint32_t block_flags = flags;
    if (b == 0) block_flags |= kChunkStart;
    if (b == kBlocksPerChunk - 1) block_flags |= kChunkEnd;

    __m128i v[16];
    for (int i = 0; i < 8; ++i) v[i] = h[i];
    for (int i = 0; i < 4; ++i) v[8 + i] = _mm_set1_epi32(static_cast<int>(kIv[i]));
    v[12] = counter_lo;
    v[13] = counter_hi;
    v[14] = block_len;
    v[15] = _mm_set1_epi32(static_cast<int>(block_flags));
    for (int r = 0; r < 7; ++r) round(v, m, r);
    for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
  }
}

}  // namespace

void hash_chunks_sse41(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                       std::uint64_t counter, std::uint32_t flags, std::uint8_t* out) {
  while (count > 0) {
    const std::size_t n = count < kLanes ? count : kLanes;
    // Lanes past the last chunk rehash it; their results are dropped.
    const std::uint8_t* lane[kLanes];
    std::uint64_t lane_counter[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
      const std::size_t c = i < n ? i : n - 1;
      lane[i] = input + c * kChunkLen;
      lane_counter[i] = counter + c;
    }
    __m128i h[8];
    hash4(lane, key, lane_counter, flags, h);
    transpose(h);
    transpose(h + 4);
    for (std::size_t i = 0; i < n; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[4 + i]);
    }
    input += n * kChunkLen;
    counter += n;
    out += 32 * n;
    count -= n;
  }
}

}  // namespace keldorn::crypto::blake3_detail
