// Plain C++ BLAKE3 compression: the fallback on every processor and the kernel for the
// single blocks (partial chunks, parent nodes, root output) that the vector paths
// leave over.
#include <cstring>

#include "keldorn-crypto/blake3_impl.h"

namespace keldorn::crypto::blake3_detail {

namespace {

inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

inline std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t x) {
  p[0] = static_cast<std::uint8_t>(x);
  p[1] = static_cast<std::uint8_t>(x >> 8);
  p[2] = static_cast<std::uint8_t>(x >> 16);
  p[3] = static_cast<std::uint8_t>(x >> 24);
}

inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  v[a] = v[a] + v[b] + mx;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + my;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

inline void round(std::uint32_t* v, const std::uint32_t* m, int r) {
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

// Runs the 7 rounds over the state built from cv, block and parameters; leaves the
// whole 16-word state in v.
inline void permute_state(std::uint32_t v[16], const std::uint32_t cv[8],
                          const std::uint8_t block[kBlockLen], std::uint32_t block_len,
                          std::uint64_t counter, std::uint32_t flags) {
  std::uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = cv[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = kIv[i];
  v[12] = static_cast<std::uint32_t>(counter);
  v[13] = static_cast<std::uint32_t>(counter >> 32);
  v[14] = block_len;
  v[15] = flags;
  for (int r = 0; r < 7; ++r) round(v, m, r);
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
    store_le32(out + 4 * i, v[i] ^ v[i + 8]);
    store_le32(out + 32 + 4 * i, v[i + 8] ^ cv[i]);
  }
}

void hash_chunks_portable(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                          std::uint64_t counter, std::uint32_t flags, std::uint8_t* out) {
  for (std::size_t c = 0; c < count; ++c) {
    std::uint32_t cv[8];
    std::memcpy(cv, key, sizeof cv);
    const std::uint8_t* chunk = input + c * kChunkLen;
    for (std::size_t b = 0; b < kBlocksPerChunk; ++b) {
      std::uint32_t block_flags = flags;
      if (b == 0) block_flags |= kChunkStart;
      if (b == kBlocksPerChunk - 1) block_flags |= kChunkEnd;
      compress_block_portable(cv, chunk + b * kBlockLen, kBlockLen, counter + c, block_flags);
    }
    for (int i = 0; i < 8; ++i) store_le32(out + 32 * c + 4 * i, cv[i]);
  }
}

}  // namespace keldorn::crypto::blake3_detail
