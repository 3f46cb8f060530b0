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

// The rotations take no shuffle masks: the state already needs all sixteen registers,
// and every extra one held makes the compiler spill state words on the critical path.
inline __m256i rotr16(__m256i x) {
  return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(x, 0xB1), 0xB1);
}
inline __m256i rotr12(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
inline __m256i rotr8(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 8), _mm256_slli_epi32(x, 24));
}
inline __m256i rotr7(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

inline void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i mx, __m256i my) {
  a = add(add(a, mx), b);
  d = rotr16(xor_(d, a));
  c = add(c, d);
  b = rotr12(xor_(b, c));
  a = add(add(a, my), b);
  d = rotr8(xor_(d, a));
  c = add(c, d);
  b = rotr7(xor_(b, c));
}

// The state is sixteen separate variables rather than an array, and the round number
// a template argument, so that every index is a constant and the compiler keeps the
// state in registers instead of bouncing it through memory.
template <int R>
inline void round(__m256i& v0, __m256i& v1, __m256i& v2, __m256i& v3, __m256i& v4, __m256i& v5,
                  __m256i& v6, __m256i& v7, __m256i& v8, __m256i& v9, __m256i& v10, __m256i& v11,
                  __m256i& v12, __m256i& v13, __m256i& v14, __m256i& v15, const __m256i* m) {
  constexpr const std::uint8_t* s = kSchedule.word[R];
  g(v0, v4, v8, v12, m[s[0]], m[s[1]]);
  g(v1, v5, v9, v13, m[s[2]], m[s[3]]);
  g(v2, v6, v10, v14, m[s[4]], m[s[5]]);
  g(v3, v7, v11, v15, m[s[6]], m[s[7]]);
  g(v0, v5, v10, v15, m[s[8]], m[s[9]]);
  g(v1, v6, v11, v12, m[s[10]], m[s[11]]);
  g(v2, v7, v8, v13, m[s[12]], m[s[13]]);
  g(v3, v4, v9, v14, m[s[14]], m[s[15]]);
}

// Runs the seven rounds over v (16 words) in place.
inline void all_rounds(__m256i* v, const __m256i* m) {
  __m256i v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3], v4 = v[4], v5 = v[5], v6 = v[6], v7 = v[7],
          v8 = v[8], v9 = v[9], v10 = v[10], v11 = v[11], v12 = v[12], v13 = v[13], v14 = v[14],
          v15 = v[15];
  round<0>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<1>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<2>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<3>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<4>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<5>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  round<6>(v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15, m);
  v[0] = v0;
  v[1] = v1;
  v[2] = v2;
  v[3] = v3;
  v[4] = v4;
  v[5] = v5;
  v[6] = v6;
  v[7] = v7;
  v[8] = v8;
  v[9] = v9;
  v[10] = v10;
  v[11] = v11;
  v[12] = v12;
  v[13] = v13;
  v[14] = v14;
  v[15] = v15;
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

// Hashes the chunks at lane[0..7]; lane i has the counter counter[i] and takes its first
// blocks[i] blocks. Lane 0 must take all 16; a lane that stops early keeps its chaining
// value from then on and reads lane 0's blocks in its place, never past its own data.
void hash8(const std::uint8_t* const lane[kLanes], const std::uint32_t key[8],
           const std::uint64_t counter[kLanes], const std::uint32_t blocks[kLanes],
           std::uint32_t flags, __m256i h[8]) {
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

  std::uint32_t fewest = blocks[0];
  for (std::size_t i = 1; i < kLanes; ++i) fewest = blocks[i] < fewest ? blocks[i] : fewest;
  const __m256i lane_blocks = _mm256_setr_epi32(
      static_cast<int>(blocks[0]), static_cast<int>(blocks[1]), static_cast<int>(blocks[2]),
      static_cast<int>(blocks[3]), static_cast<int>(blocks[4]), static_cast<int>(blocks[5]),
      static_cast<int>(blocks[6]), static_cast<int>(blocks[7]));

  for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
    const std::uint8_t* src[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) src[i] = b < blocks[i] ? lane[i] : lane[0];
    __m256i m[16];
    const std::size_t offset = b * kBlockLen;
    for (int half = 0; half < 2; ++half) {
      for (std::size_t i = 0; i < kLanes; ++i) m[8 * half + i] = load(src[i] + offset + 32 * half);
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
    all_rounds(v, m);
    if (b < fewest) {
      for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    } else {
      const __m256i live = _mm256_cmpgt_epi32(lane_blocks, _mm256_set1_epi32(static_cast<int>(b)));
      for (int i = 0; i < 8; ++i) h[i] = _mm256_blendv_epi8(h[i], xor_(v[i], v[i + 8]), live);
    }
  }
}

}  // namespace

void hash_chunks_avx2(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                      std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                      std::uint8_t* out) {
  while (count + (tail_blocks > 0 ? 1 : 0) > kLanes / 2) {
    // The group's whole chunks, then the tail if it fits beside them.
    const std::size_t whole = count < kLanes ? count : kLanes;
    const bool with_tail = tail_blocks > 0 && whole < kLanes;
    const std::size_t n = whole + (with_tail ? 1 : 0);
    // Lanes past the last chunk rehash the group's first one; their results are dropped.
    const std::uint8_t* lane[kLanes];
    std::uint64_t lane_counter[kLanes];
    std::uint32_t lane_blocks[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) {
      const std::size_t c = i < n ? i : 0;
      lane[i] = input + c * kChunkLen;
      lane_counter[i] = counter + c;
      lane_blocks[i] = static_cast<std::uint32_t>(c < whole ? kBlocksPerChunk : tail_blocks);
    }
    __m256i h[8];
    hash8(lane, key, lane_counter, lane_blocks, flags, h);
    transpose(h);
    for (std::size_t i = 0; i < n; ++i) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), h[i]);
    }
    input += whole * kChunkLen;
    counter += whole;
    out += 32 * n;
    count -= whole;
    if (with_tail) return;
  }
  if (count > 0 || tail_blocks > 0) {
    hash_chunks_sse41(input, count, key, counter, flags, tail_blocks, out);
  }
}

}  // namespace keldorn::crypto::blake3_detail
