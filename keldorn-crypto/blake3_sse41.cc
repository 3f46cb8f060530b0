// BLAKE3 over four chunks at once with SSE4.1: each 128-bit register holds the same
// state word of four chunks, so one instruction advances all four compressions. The
// single-block compression keeps one block's state as its four rows instead, one
// register each, and runs the diagonal step on rows rotated into columns.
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

inline void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx, __m128i my) {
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
inline void round(__m128i& v0, __m128i& v1, __m128i& v2, __m128i& v3, __m128i& v4, __m128i& v5,
                  __m128i& v6, __m128i& v7, __m128i& v8, __m128i& v9, __m128i& v10, __m128i& v11,
                  __m128i& v12, __m128i& v13, __m128i& v14, __m128i& v15, const __m128i* m) {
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
inline void all_rounds(__m128i* v, const __m128i* m) {
  __m128i v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3], v4 = v[4], v5 = v[5], v6 = v[6], v7 = v[7],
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

// Hashes the chunks at lane[0..3]; lane i has the counter counter[i] and takes its first
// blocks[i] blocks. Lane 0 must take all 16; a lane that stops early keeps its chaining
// value from then on and reads lane 0's blocks in its place, never past its own data.
void hash4(const std::uint8_t* const lane[kLanes], const std::uint32_t key[8],
           const std::uint64_t counter[kLanes], const std::uint32_t blocks[kLanes],
           std::uint32_t flags, __m128i h[8]) {
  for (int i = 0; i < 8; ++i) h[i] = _mm_set1_epi32(static_cast<int>(key[i]));
  const __m128i counter_lo =
      _mm_setr_epi32(static_cast<int>(counter[0]), static_cast<int>(counter[1]),
                     static_cast<int>(counter[2]), static_cast<int>(counter[3]));
  const __m128i counter_hi =
      _mm_setr_epi32(static_cast<int>(counter[0] >> 32), static_cast<int>(counter[1] >> 32),
                     static_cast<int>(counter[2] >> 32), static_cast<int>(counter[3] >> 32));
  const __m128i block_len = _mm_set1_epi32(static_cast<int>(kBlockLen));

  std::uint32_t fewest = blocks[0];
  for (std::size_t i = 1; i < kLanes; ++i) fewest = blocks[i] < fewest ? blocks[i] : fewest;
  const __m128i lane_blocks =
      _mm_setr_epi32(static_cast<int>(blocks[0]), static_cast<int>(blocks[1]),
                     static_cast<int>(blocks[2]), static_cast<int>(blocks[3]));

  for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
    const std::uint8_t* src[kLanes];
    for (std::size_t i = 0; i < kLanes; ++i) src[i] = b < blocks[i] ? lane[i] : lane[0];
    __m128i m[16];
    const std::size_t offset = b * kBlockLen;
    for (int q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < kLanes; ++i) m[4 * q + i] = load(src[i] + offset + 16 * q);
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
    all_rounds(v, m);
    if (b < fewest) {
      for (int i = 0; i < 8; ++i) h[i] = xor_(v[i], v[i + 8]);
    } else {
      const __m128i live = _mm_cmpgt_epi32(lane_blocks, _mm_set1_epi32(static_cast<int>(b)));
      for (int i = 0; i < 8; ++i) h[i] = _mm_blendv_epi8(h[i], xor_(v[i], v[i + 8]), live);
    }
  }
}

// The message words a round's four column (or diagonal) G steps take as mx and my.
template <int R, int First>
inline void round_words(const std::uint32_t* m, __m128i& mx, __m128i& my) {
  constexpr const std::uint8_t* s = kSchedule.word[R];
  mx = _mm_setr_epi32(static_cast<int>(m[s[First]]), static_cast<int>(m[s[First + 2]]),
                      static_cast<int>(m[s[First + 4]]), static_cast<int>(m[s[First + 6]]));
  my = _mm_setr_epi32(static_cast<int>(m[s[First + 1]]), static_cast<int>(m[s[First + 3]]),
                      static_cast<int>(m[s[First + 5]]), static_cast<int>(m[s[First + 7]]));
}

template <int R>
inline void row_round(__m128i& row0, __m128i& row1, __m128i& row2, __m128i& row3,
                      const std::uint32_t* m) {
  __m128i mx;
  __m128i my;
  round_words<R, 0>(m, mx, my);
  g(row0, row1, row2, row3, mx, my);
  // Lane i of the rotated rows holds the words of the i-th diagonal.
  row1 = _mm_shuffle_epi32(row1, _MM_SHUFFLE(0, 3, 2, 1));
  row2 = _mm_shuffle_epi32(row2, _MM_SHUFFLE(1, 0, 3, 2));
  row3 = _mm_shuffle_epi32(row3, _MM_SHUFFLE(2, 1, 0, 3));
  round_words<R, 8>(m, mx, my);
  g(row0, row1, row2, row3, mx, my);
  row1 = _mm_shuffle_epi32(row1, _MM_SHUFFLE(2, 1, 0, 3));
  row2 = _mm_shuffle_epi32(row2, _MM_SHUFFLE(1, 0, 3, 2));
  row3 = _mm_shuffle_epi32(row3, _MM_SHUFFLE(0, 3, 2, 1));
}

// The seven rounds of one block's compression; rows 0 and 1 start as the chaining
// value, row 2 as the first IV words, row 3 as the counter, length and flags.
inline void compress_rows(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                          std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                          __m128i rows[4]) {
  // The block's words as loaded are its little-endian words on x86.
  std::uint32_t m[16];
  for (int q = 0; q < 4; ++q) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + 4 * q), load(block + 16 * q));
  }
  __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  __m128i row1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  __m128i row2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kIv));
  __m128i row3 = _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32),
                                static_cast<int>(block_len), static_cast<int>(flags));
  row_round<0>(row0, row1, row2, row3, m);
  row_round<1>(row0, row1, row2, row3, m);
  row_round<2>(row0, row1, row2, row3, m);
  row_round<3>(row0, row1, row2, row3, m);
  row_round<4>(row0, row1, row2, row3, m);
  row_round<5>(row0, row1, row2, row3, m);
  row_round<6>(row0, row1, row2, row3, m);
  rows[0] = row0;
  rows[1] = row1;
  rows[2] = row2;
  rows[3] = row3;
}

}  // namespace

void compress_block_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                          std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags) {
  __m128i rows[4];
  compress_rows(cv, block, block_len, counter, flags, rows);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv), xor_(rows[0], rows[2]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + 4), xor_(rows[1], rows[3]));
}

void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                        std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                        std::uint8_t out[kBlockLen]) {
  __m128i rows[4];
  compress_rows(cv, block, block_len, counter, flags, rows);
  const __m128i cv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
  const __m128i cv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), xor_(rows[0], rows[2]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), xor_(rows[1], rows[3]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), xor_(rows[2], cv_lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48), xor_(rows[3], cv_hi));
}

void hash_chunks_sse41(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                       std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                       std::uint8_t* out) {
  while (count > 0) {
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
    __m128i h[8];
    hash4(lane, key, lane_counter, lane_blocks, flags, h);
    transpose(h);
    transpose(h + 4);
    for (std::size_t i = 0; i < n; ++i) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i), h[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * i + 16), h[4 + i]);
    }
    input += whole * kChunkLen;
    counter += whole;
    out += 32 * n;
    count -= whole;
    if (with_tail) return;
  }
  // A tail with no whole chunk beside it has no lane to share.
  if (tail_blocks > 0) hash_chunks_portable(input, 0, key, counter, flags, tail_blocks, out);
}

}  // namespace keldorn::crypto::blake3_detail
