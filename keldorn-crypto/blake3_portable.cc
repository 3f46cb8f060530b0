// Plain C++ BLAKE3 compression: the fallback on every processor, and on a processor
// without SSE4.1 also the kernel for the single blocks (partial chunks, parent nodes,
// root output) that the vector paths leave over.
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-crypto/blake3_impl.h"

namespace keldorn::crypto::blake3_detail {

namespace {

inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline void g(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
              std::uint32_t mx, std::uint32_t my) {
  a = a + mx + b;
  d = rotr(d ^ a, 16);
  c = c + d;
  b = rotr(b ^ c, 12);
  a = a + my + b;
  d = rotr(d ^ a, 8);
  c = c + d;
  b = rotr(b ^ c, 7);
}

// The state is sixteen separate variables rather than an array, and the round number
// a template argument, so that every index is a constant and the compiler keeps the
// state in registers instead of bouncing it through memory.
template <int R>
inline void round(std::uint32_t& v0, std::uint32_t& v1, std::uint32_t& v2, std::uint32_t& v3,
                  std::uint32_t& v4, std::uint32_t& v5, std::uint32_t& v6, std::uint32_t& v7,
                  std::uint32_t& v8, std::uint32_t& v9, std::uint32_t& v10, std::uint32_t& v11,
                  std::uint32_t& v12, std::uint32_t& v13, std::uint32_t& v14, std::uint32_t& v15,
                  const std::uint32_t* m) {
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
inline void all_rounds(std::uint32_t* v, const std::uint32_t* m) {
  std::uint32_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3], v4 = v[4], v5 = v[5], v6 = v[6],
                v7 = v[7], v8 = v[8], v9 = v[9], v10 = v[10], v11 = v[11], v12 = v[12], v13 = v[13],
                v14 = v[14], v15 = v[15];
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

// Runs the 7 rounds over the state built from cv, block and parameters; leaves the
// whole 16-word state in v.
inline void permute_state(std::uint32_t v[16], const std::uint32_t cv[8],
                          const std::uint8_t block[kBlockLen], std::uint32_t block_len,
                          std::uint64_t counter, std::uint32_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = base::load_le<std::uint32_t>(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  all_rounds(v, m);
}

}  // namespace

void compress_block_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                             std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags) {
  std::uint32_t v[16];
  permute_state(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) cv[i] = v[i] ^ v[i + 8];
}

void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                           std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                           std::uint8_t out[kBlockLen]) {
  std::uint32_t v[16];
  permute_state(v, cv, block, block_len, counter, flags);
  for (int i = 0; i < 8; ++i) {
    base::store_le<std::uint32_t>(out + 4 * i, v[i] ^ v[i + 8]);
    base::store_le<std::uint32_t>(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
  }
}

void hash_chunks_portable(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                          std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                          std::uint8_t* out) {
  const std::size_t lanes = count + (tail_blocks > 0 ? 1 : 0);
  for (std::size_t c = 0; c < lanes; ++c) {
    const std::size_t blocks = c < count ? kBlocksPerChunk : tail_blocks;
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    const std::uint8_t* chunk = input + c * kChunkLen;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t block_flags = flags;
      if (b == 0) block_flags |= kChunkStart;
      if (b == kBlocksPerChunk - 1) block_flags |= kChunkEnd;
      compress_block_portable(cv, chunk + b * kBlockLen, kBlockLen, counter + c, block_flags);
    }
    for (int i = 0; i < 8; ++i) base::store_le<std::uint32_t>(out + 32 * c + 4 * i, cv[i]);
  }
}

}  // namespace keldorn::crypto::blake3_detail
