// Internals shared by the BLAKE3 hasher and its compression back ends: the constants
// of the function, the per-instruction-set kernels, and the run-time choice between
// them. The vector files include this header; it must stay free of inline functions
// that a compiler could emit with wider instructions than the baseline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldorn::crypto {

// The compression kernels the hasher can run on.
enum class Blake3Backend { kPortable, kSse41, kAvx2 };

// True when this processor can run `backend`.
bool blake3_backend_available(Blake3Backend backend);

// The kernel every hasher in the process uses; picked from the CPU features on first use.
Blake3Backend blake3_backend();

// Makes every hasher use `backend` from now on, so tests and benchmarks can compare the
// paths. Returns false and keeps the current choice when the CPU cannot run it.
bool set_blake3_backend_for_testing(Blake3Backend backend);

namespace blake3_detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kBlocksPerChunk = kChunkLen / kBlockLen;

// An update of at least this many bytes, starting on a chunk boundary, is hashed as
// subtrees in parallel; shorter ones stay on the calling thread.
inline constexpr std::size_t kParallelMinLen = 256 * kChunkLen;

// Domain flags of the compression function.
inline constexpr std::uint32_t kChunkStart = 1u << 0;
inline constexpr std::uint32_t kChunkEnd = 1u << 1;
inline constexpr std::uint32_t kParent = 1u << 2;
inline constexpr std::uint32_t kRoot = 1u << 3;
inline constexpr std::uint32_t kKeyedHash = 1u << 4;
inline constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
inline constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

inline constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                         0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Which message word each of the 16 G inputs of each of the 7 rounds reads. Round 0
// reads the words in order; every later round applies the fixed word permutation to
// the one before, so the kernels index the block instead of moving words around.
struct MessageSchedule {
  std::uint8_t word[7][16];
};

consteval MessageSchedule make_message_schedule() {
  constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
  MessageSchedule s{};
  for (int i = 0; i < 16; ++i) s.word[0][i] = static_cast<std::uint8_t>(i);
  for (int r = 1; r < 7; ++r) {
    for (int i = 0; i < 16; ++i) s.word[r][i] = s.word[r - 1][kPermutation[i]];
  }
  return s;
}

inline constexpr MessageSchedule kSchedule = make_message_schedule();

// One compression of `block` (zero-padded to 64 bytes, `block_len` of them real) into
// the chaining value `cv`, which receives the first half of the output.
void compress_block_portable(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                             std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags);

// The full 64-byte output of one compression, as the root node yields it.
void compress_xof_portable(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                           std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                           std::uint8_t out[kBlockLen]);

// The same two with SSE4.1, for any processor that has it: one block's state held as
// its four rows of four words.
void compress_block_sse41(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                          std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags);
void compress_xof_sse41(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                        std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                        std::uint8_t out[kBlockLen]);

// Chaining values of `count` whole chunks laid end to end at `input`; chunk i takes the
// chunk counter `counter + i`. Writes 32 bytes per chunk to `out`. None of these chunks
// may be the root.
//
// When `tail_blocks` is not 0, the chunk that follows them (at input + count * kChunkLen,
// counter `counter + count`) rides along in a spare lane for its first `tail_blocks`
// (at most 15) blocks: the chaining value it has after them, without any end flag, goes
// to out + 32 * count. That is how the leading blocks of a partial last chunk are
// hashed in the same pass as the whole chunks before it.
//
// The vector versions hash 4 or 8 chunks side by side.
void hash_chunks_portable(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                          std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                          std::uint8_t* out);
void hash_chunks_sse41(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                       std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                       std::uint8_t* out);
void hash_chunks_avx2(const std::uint8_t* input, std::size_t count, const std::uint32_t key[8],
                      std::uint64_t counter, std::uint32_t flags, std::size_t tail_blocks,
                      std::uint8_t* out);

// Lanes the kernel of `backend` hashes at once.
std::size_t blake3_lanes(Blake3Backend backend);

}  // namespace blake3_detail
}  // namespace keldorn::crypto
