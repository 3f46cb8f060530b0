#include "keldorn-crypto/blake3.h"

#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "keldorn-crypto/blake3_impl.h"
#include "keldorn-crypto/secure_memory.h"
#include "platform/cpu_features.h"

namespace keldorn::crypto {

using namespace blake3_detail;

namespace {

using HashChunksFn = void (*)(const std::uint8_t*, std::size_t, const std::uint32_t*, std::uint64_t,
                              std::uint32_t, std::size_t, std::uint8_t*);

// Whole chunks handed to the vector kernel per call: two passes of the widest one.
constexpr std::size_t kChunkBatch = 16;

// Subtrees of at most this many chunks are hashed by one task; larger ones split in two
// halves hashed side by side. 64 KiB keeps a task long enough (tens of microseconds) to
// outweigh its scheduling.
constexpr std::size_t kLeafSubtreeChunks = 64;

Blake3Backend detect_backend() {
  const platform::CpuFeatures& cpu = platform::cpu_features();
  if (cpu.avx2 && cpu.sse41) return Blake3Backend::kAvx2;
  if (cpu.sse41) return Blake3Backend::kSse41;
  return Blake3Backend::kPortable;
}

// -1 until the first hasher asks; racing first calls store the same value.
std::atomic<int> g_backend{-1};

HashChunksFn hash_chunks_fn(Blake3Backend backend) {
  switch (backend) {
    case Blake3Backend::kAvx2:
      return hash_chunks_avx2;
    case Blake3Backend::kSse41:
      return hash_chunks_sse41;
    case Blake3Backend::kPortable:
      break;
  }
  return hash_chunks_portable;
}

// The single-block compressions of the partial chunks, parent nodes and root output:
// every vector backend implies SSE4.1.
void compress_block(std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                    std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags) {
  if (blake3_backend() == Blake3Backend::kPortable) {
    compress_block_portable(cv, block, block_len, counter, flags);
  } else {
    compress_block_sse41(cv, block, block_len, counter, flags);
  }
}

void compress_xof(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen],
                  std::uint32_t block_len, std::uint64_t counter, std::uint32_t flags,
                  std::uint8_t out[kBlockLen]) {
  if (blake3_backend() == Blake3Backend::kPortable) {
    compress_xof_portable(cv, block, block_len, counter, flags, out);
  } else {
    compress_xof_sse41(cv, block, block_len, counter, flags, out);
  }
}

inline void words_from_bytes(const std::uint8_t* in, std::uint32_t out[8]) {
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t* p = in + 4 * i;
    out[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
             static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

inline void bytes_from_words(const std::uint32_t in[8], std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(in[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(in[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(in[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(in[i] >> 24);
  }
}

// The chaining value of the parent node over two child chaining values.
void parent_cv(const std::uint32_t left[8], const std::uint32_t right[8],
               const std::uint32_t key[8], std::uint32_t flags, std::uint32_t out[8]) {
  std::uint8_t block[kBlockLen];
  bytes_from_words(left, block);
  bytes_from_words(right, block + 32);
  std::memcpy(out, key, 8 * sizeof(std::uint32_t));
  compress_block(out, block, kBlockLen, 0, flags | kParent);
  secure_wipe(block, sizeof block);
}

// The chaining value of the complete subtree over `chunks` (a power of two) whole chunks
// at `input`, the first with chunk counter `counter`. Its nodes are the ones the serial
// hasher merges for the same chunks, in the same pairs, so the result is bit for bit
// the serial one; halves above the leaf size run as parallel tasks.
void subtree_cv(const std::uint8_t* input, std::size_t chunks, const std::uint32_t key[8],
                std::uint64_t counter, std::uint32_t flags, HashChunksFn hash_chunks,
                std::uint32_t out[8]) {
  if (chunks > kLeafSubtreeChunks) {
    const std::size_t half = chunks / 2;
    std::uint32_t left[8];
    std::uint32_t right[8];
    tbb::parallel_invoke([&] { subtree_cv(input, half, key, counter, flags, hash_chunks, left); },
                         [&] {
                           subtree_cv(input + half * kChunkLen, half, key, counter + half, flags,
                                      hash_chunks, right);
                         });
    parent_cv(left, right, key, flags, out);
    secure_wipe(left, sizeof left);
    secure_wipe(right, sizeof right);
    return;
  }
  std::uint8_t cv_bytes[kLeafSubtreeChunks * 32];
  hash_chunks(input, chunks, key, counter, flags, 0, cv_bytes);
  std::uint32_t cvs[kLeafSubtreeChunks][8];
  for (std::size_t i = 0; i < chunks; ++i) words_from_bytes(cv_bytes + 32 * i, cvs[i]);
  for (std::size_t n = chunks; n > 1; n /= 2) {
    for (std::size_t i = 0; i < n / 2; ++i)
      parent_cv(cvs[2 * i], cvs[2 * i + 1], key, flags, cvs[i]);
  }
  std::memcpy(out, cvs[0], sizeof cvs[0]);
  secure_wipe(cv_bytes, 32 * chunks);
  secure_wipe(cvs, sizeof cvs[0] * chunks);
}

// The 32-byte output of an input of at most one chunk, hashed without a hasher's state:
// the blocks compressed in turn and the last, zero-padded, as the root, whose chaining
// value is the output. Short digests (idempotency keys, requests) take this road.
std::array<std::uint8_t, kBlake3OutLen> hash_one_chunk(const std::uint32_t key[8],
                                                       std::uint32_t flags,
                                                       std::span<const std::uint8_t> data) {
  std::uint32_t cv[8];
  std::memcpy(cv, key, sizeof cv);
  const std::size_t blocks = data.empty() ? 1 : (data.size() + kBlockLen - 1) / kBlockLen;
  std::uint32_t start = kChunkStart;
  for (std::size_t i = 0; i + 1 < blocks; ++i) {
    compress_block(cv, data.data() + i * kBlockLen, kBlockLen, 0, flags | start);
    start = 0;
  }
  std::uint8_t last[kBlockLen] = {};
  const std::size_t tail = data.size() - (blocks - 1) * kBlockLen;
  if (tail != 0) std::memcpy(last, data.data() + (blocks - 1) * kBlockLen, tail);
  compress_block(cv, last, static_cast<std::uint32_t>(tail), 0, flags | start | kChunkEnd | kRoot);
  std::array<std::uint8_t, kBlake3OutLen> out;
  bytes_from_words(cv, out.data());
  secure_wipe(cv, sizeof cv);
  secure_wipe(last, sizeof last);
  return out;
}

}  // namespace

std::size_t blake3_detail::blake3_lanes(Blake3Backend backend) {
  switch (backend) {
    case Blake3Backend::kAvx2:
      return 8;
    case Blake3Backend::kSse41:
      return 4;
    case Blake3Backend::kPortable:
      break;
  }
  return 1;
}

bool blake3_backend_available(Blake3Backend backend) {
  const platform::CpuFeatures& cpu = platform::cpu_features();
  switch (backend) {
    case Blake3Backend::kPortable:
      return true;
    case Blake3Backend::kSse41:
      return cpu.sse41;
    case Blake3Backend::kAvx2:
      return cpu.avx2 && cpu.sse41;
  }
  return false;
}

Blake3Backend blake3_backend() {
  int b = g_backend.load(std::memory_order_relaxed);
  if (b < 0) {
    b = static_cast<int>(detect_backend());
    g_backend.store(b, std::memory_order_relaxed);
  }
  return static_cast<Blake3Backend>(b);
}

bool set_blake3_backend_for_testing(Blake3Backend backend) {
  if (!blake3_backend_available(backend)) return false;
  g_backend.store(static_cast<int>(backend), std::memory_order_relaxed);
  return true;
}

// The last compression of a node, kept unevaluated: as an inner node it yields a
// chaining value, as the root any number of output blocks.
struct Blake3Hasher::Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint32_t block_len;
  std::uint64_t counter;
  std::uint32_t flags;

  void chaining_value(std::uint32_t out[8]) const {
    std::memcpy(out, cv, sizeof cv);
    compress_block(out, block, block_len, counter, flags);
  }

  void root_bytes(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint64_t block_index = offset / kBlockLen;
    std::size_t skip = offset % kBlockLen;
    std::uint8_t buf[kBlockLen];
    while (!out.empty()) {
      compress_xof(cv, block, block_len, block_index, flags | kRoot, buf);
      const std::size_t take = std::min(kBlockLen - skip, out.size());
      std::memcpy(out.data(), buf + skip, take);
      out = out.subspan(take);
      skip = 0;
      ++block_index;
    }
    secure_wipe(buf, sizeof buf);
  }
};

Blake3Hasher::Blake3Hasher() : Blake3Hasher(kIv, 0) {}

Blake3Hasher::Blake3Hasher(const std::uint32_t key[8], std::uint32_t flags)
    : key_{}, flags_(flags), chunk_cv_{}, block_{}, stack_len_(0), stack_used_(0) {
  std::memcpy(key_, key, sizeof key_);
  start_chunk(0);
}

Blake3Hasher Blake3Hasher::keyed(std::span<const std::uint8_t, kBlake3KeyLen> key) {
  std::uint32_t words[8];
  words_from_bytes(key.data(), words);
  Blake3Hasher h(words, kKeyedHash);
  secure_wipe(words, sizeof words);
  return h;
}

Blake3Hasher Blake3Hasher::derive_key(std::string_view context) {
  Blake3Hasher context_hasher(kIv, kDeriveKeyContext);
  context_hasher.update(
      std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size()));
  std::uint8_t context_key[kBlake3KeyLen];
  context_hasher.finalize(context_key);
  std::uint32_t words[8];
  words_from_bytes(context_key, words);
  Blake3Hasher h(words, kDeriveKeyMaterial);
  secure_wipe(context_key, sizeof context_key);
  secure_wipe(words, sizeof words);
  return h;
}

// Copies only the live part of the subtree stack; the rest is never read.
Blake3Hasher::Blake3Hasher(const Blake3Hasher& other) : stack_used_(0) {
  *this = other;
}

Blake3Hasher& Blake3Hasher::operator=(const Blake3Hasher& other) {
  if (this == &other) return *this;
  std::memcpy(key_, other.key_, sizeof key_);
  flags_ = other.flags_;
  std::memcpy(chunk_cv_, other.chunk_cv_, sizeof chunk_cv_);
  chunk_counter_ = other.chunk_counter_;
  std::memcpy(block_, other.block_, sizeof block_);
  block_len_ = other.block_len_;
  blocks_compressed_ = other.blocks_compressed_;
  std::memcpy(cv_stack_, other.cv_stack_, sizeof cv_stack_[0] * other.stack_len_);
  if (stack_used_ > other.stack_len_) {
    secure_wipe(cv_stack_[other.stack_len_],
                sizeof cv_stack_[0] * (stack_used_ - other.stack_len_));
  }
  stack_len_ = other.stack_len_;
  stack_used_ = other.stack_len_;
  return *this;
}

Blake3Hasher::~Blake3Hasher() {
  secure_wipe(key_, sizeof key_);
  secure_wipe(chunk_cv_, sizeof chunk_cv_);
  secure_wipe(block_, sizeof block_);
  secure_wipe(cv_stack_, sizeof cv_stack_[0] * stack_used_);
}

void Blake3Hasher::start_chunk(std::uint64_t counter) {
  std::memcpy(chunk_cv_, key_, sizeof chunk_cv_);
  chunk_counter_ = counter;
  block_len_ = 0;
  blocks_compressed_ = 0;
}

void Blake3Hasher::chunk_update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    // A buffered block is compressed only once more input shows it is not the last.
    if (block_len_ == kBlockLen) {
      const std::uint32_t start = blocks_compressed_ == 0 ? kChunkStart : 0;
      compress_block(chunk_cv_, block_, kBlockLen, chunk_counter_, flags_ | start);
      ++blocks_compressed_;
      block_len_ = 0;
    }
    if (block_len_ == 0) {
      while (data.size() > kBlockLen) {
        const std::uint32_t start = blocks_compressed_ == 0 ? kChunkStart : 0;
        compress_block(chunk_cv_, data.data(), kBlockLen, chunk_counter_, flags_ | start);
        ++blocks_compressed_;
        data = data.subspan(kBlockLen);
      }
    }
    const std::size_t take = std::min(kBlockLen - block_len_, data.size());
    std::memcpy(block_ + block_len_, data.data(), take);
    block_len_ += static_cast<std::uint8_t>(take);
    data = data.subspan(take);
  }
}

Blake3Hasher::Output Blake3Hasher::chunk_output() const {
  Output out;
  std::memcpy(out.cv, chunk_cv_, sizeof out.cv);
  std::memcpy(out.block, block_, block_len_);
  std::memset(out.block + block_len_, 0, kBlockLen - block_len_);
  out.block_len = block_len_;
  out.counter = chunk_counter_;
  out.flags = flags_ | kChunkEnd | (blocks_compressed_ == 0 ? kChunkStart : 0);
  return out;
}

// Adds the chaining value of a complete subtree of 2^level chunks that brings the count
// to `total_chunks`, merging every larger subtree it completes. Only called when more
// input follows, so none of the merged nodes can be the root.
void Blake3Hasher::push_subtree_cv(const std::uint32_t cv[8], std::uint64_t total_chunks,
                                   unsigned level) {
  std::uint32_t node[8];
  std::memcpy(node, cv, sizeof node);
  total_chunks >>= level;
  while ((total_chunks & 1) == 0) {
    std::uint8_t block[kBlockLen];
    bytes_from_words(cv_stack_[--stack_len_], block);
    bytes_from_words(node, block + 32);
    std::memcpy(node, key_, sizeof node);
    compress_block(node, block, kBlockLen, 0, flags_ | kParent);
    total_chunks >>= 1;
  }
  std::memcpy(cv_stack_[stack_len_++], node, sizeof node);
  if (stack_len_ > stack_used_) stack_used_ = stack_len_;
  secure_wipe(node, sizeof node);
}

Blake3Hasher& Blake3Hasher::update(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const std::size_t chunk_len = blocks_compressed_ * kBlockLen + block_len_;
    if (chunk_len == kChunkLen) {
      std::uint32_t cv[8];
      chunk_output().chaining_value(cv);
      push_subtree_cv(cv, chunk_counter_ + 1, 0);
      start_chunk(chunk_counter_ + 1);
    } else if (chunk_len == 0 && data.size() >= kParallelMinLen) {
      hash_subtrees(data);
    } else if (chunk_len == 0 && data.size() > kChunkLen) {
      hash_whole_chunks(data);
    } else {
      const std::size_t take = std::min(kChunkLen - chunk_len, data.size());
      chunk_update(data.first(take));
      data = data.subspan(take);
    }
  }
  return *this;
}

// Whole chunks with more input behind them go to the vector kernel; the last byte
// always stays behind, since the final chunk may turn out to be the root. When the
// input ends inside the next chunk and the kernel has a lane to spare, that chunk's
// leading blocks ride along, so a partial last chunk costs no more serial work than
// its final block.
void Blake3Hasher::hash_whole_chunks(std::span<const std::uint8_t>& data) {
  const Blake3Backend backend = blake3_backend();
  const std::size_t n = std::min((data.size() - 1) / kChunkLen, kChunkBatch);
  const std::size_t rest = data.size() - n * kChunkLen;
  std::size_t tail_blocks = 0;
  if (rest <= kChunkLen && n % blake3_lanes(backend) != 0) tail_blocks = (rest - 1) / kBlockLen;

  std::uint8_t cvs[(kChunkBatch + 1) * 32];
  hash_chunks_fn(backend)(data.data(), n, key_, chunk_counter_, flags_, tail_blocks, cvs);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cv[8];
    words_from_bytes(cvs + 32 * i, cv);
    push_subtree_cv(cv, chunk_counter_ + i + 1, 0);
  }
  start_chunk(chunk_counter_ + n);
  data = data.subspan(n * kChunkLen);
  if (tail_blocks > 0) {
    words_from_bytes(cvs + 32 * n, chunk_cv_);
    blocks_compressed_ = static_cast<std::uint8_t>(tail_blocks);
    data = data.subspan(tail_blocks * kBlockLen);
  }
}

// Long input goes by whole subtrees, each as large as the input and the chunk count
// allow: a subtree of 2^k chunks must start at a multiple of 2^k chunks, so after an
// unaligned start the first subtrees are small and double until the alignment is
// large. As in hash_whole_chunks, every subtree leaves input behind it.
void Blake3Hasher::hash_subtrees(std::span<const std::uint8_t>& data) {
  const HashChunksFn hash_chunks = hash_chunks_fn(blake3_backend());
  while (data.size() >= kParallelMinLen) {
    unsigned level = 0;
    while ((std::uint64_t{2} << level) * kChunkLen < data.size() &&
           (chunk_counter_ & ((std::uint64_t{2} << level) - 1)) == 0) {
      ++level;
    }
    const std::size_t chunks = std::size_t{1} << level;
    std::uint32_t cv[8];
    subtree_cv(data.data(), chunks, key_, chunk_counter_, flags_, hash_chunks, cv);
    push_subtree_cv(cv, chunk_counter_ + chunks, level);
    secure_wipe(cv, sizeof cv);
    start_chunk(chunk_counter_ + chunks);
    data = data.subspan(chunks * kChunkLen);
  }
}

void Blake3Hasher::finalize_seek(std::uint64_t offset, std::span<std::uint8_t> out) const {
  Output node = chunk_output();
  for (std::size_t i = stack_len_; i-- > 0;) {
    std::uint32_t right[8];
    node.chaining_value(right);
    bytes_from_words(cv_stack_[i], node.block);
    bytes_from_words(right, node.block + 32);
    std::memcpy(node.cv, key_, sizeof node.cv);
    node.block_len = kBlockLen;
    node.counter = 0;
    node.flags = flags_ | kParent;
  }
  node.root_bytes(offset, out);
  secure_wipe(&node, sizeof node);
}

std::array<std::uint8_t, kBlake3OutLen> Blake3Hasher::digest() const {
  std::array<std::uint8_t, kBlake3OutLen> out;
  finalize(out);
  return out;
}

std::array<std::uint8_t, kBlake3OutLen> blake3_hash(std::span<const std::uint8_t> data) {
  if (data.size() <= kChunkLen) return hash_one_chunk(kIv, 0, data);
  return Blake3Hasher().update(data).digest();
}

std::array<std::uint8_t, kBlake3OutLen> blake3_keyed_hash(
    std::span<const std::uint8_t, kBlake3KeyLen> key, std::span<const std::uint8_t> data) {
  if (data.size() > kChunkLen) return Blake3Hasher::keyed(key).update(data).digest();
  std::uint32_t words[8];
  words_from_bytes(key.data(), words);
  auto out = hash_one_chunk(words, kKeyedHash, data);
  secure_wipe(words, sizeof words);
  return out;
}

void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out) {
  Blake3Hasher::derive_key(context).update(material).finalize(out);
}

}  // namespace keldorn::crypto
