// BLAKE3 in its three modes: plain hashing, keyed hashing (a MAC under a 32-byte key)
// and key derivation from a context string. A hasher takes input incrementally and can
// produce any number of output bytes from any offset; finishing does not consume it,
// so more input may follow. Whole chunks are hashed several at a time with the widest
// vector instructions the processor has, and a long update (256 KiB or more) is hashed
// as subtrees on several threads of the process's oneTBB pool; the output is the same
// however the input is split. A hasher is not safe to share between threads without a
// lock. The key and all intermediate state are wiped when a hasher goes away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keldorn::crypto {

inline constexpr std::size_t kBlake3KeyLen = 32;
inline constexpr std::size_t kBlake3OutLen = 32;

class Blake3Hasher {
 public:
  // Plain hashing mode.
  Blake3Hasher();
  // Keyed hashing mode.
  static Blake3Hasher keyed(std::span<const std::uint8_t, kBlake3KeyLen> key);
  // Key derivation mode: `context` should be a fixed, application-specific label; the
  // key material then goes in through update().
  static Blake3Hasher derive_key(std::string_view context);

  Blake3Hasher(const Blake3Hasher& other);
  Blake3Hasher& operator=(const Blake3Hasher& other);
  ~Blake3Hasher();

  Blake3Hasher& update(std::span<const std::uint8_t> data);

  // Writes the first out.size() bytes of the output for the input so far.
  void finalize(std::span<std::uint8_t> out) const { finalize_seek(0, out); }
  // Writes output bytes [offset, offset + out.size()).
  void finalize_seek(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // The default 32-byte output.
  std::array<std::uint8_t, kBlake3OutLen> digest() const;

 private:
  struct Output;

  Blake3Hasher(const std::uint32_t key[8], std::uint32_t flags);

  void start_chunk(std::uint64_t counter);
  void chunk_update(std::span<const std::uint8_t> data);
  void hash_whole_chunks(std::span<const std::uint8_t>& data);
  void hash_subtrees(std::span<const std::uint8_t>& data);
  Output chunk_output() const;
  void push_subtree_cv(const std::uint32_t cv[8], std::uint64_t total_chunks, unsigned level);

  std::uint32_t key_[8];
  std::uint32_t flags_;

  // The chunk being filled: its chaining value so far, its index in the input, the
  // block not yet compressed (the last block of a chunk waits for its end flag) and
  // how many of its blocks are compressed already.
  std::uint32_t chunk_cv_[8];
  std::uint64_t chunk_counter_;
  std::uint8_t block_[64];
  std::uint8_t block_len_;
  std::uint8_t blocks_compressed_;

  // Chaining values of the complete subtrees left of the current chunk, largest first;
  // 54 levels cover 2^64 bytes of input. Entries from stack_len_ up to stack_used_ are
  // stale but still wiped; entries past stack_used_ were never written.
  std::uint8_t stack_len_;
  std::uint8_t stack_used_;
  std::uint32_t cv_stack_[54][8];
};

std::array<std::uint8_t, kBlake3OutLen> blake3_hash(std::span<const std::uint8_t> data);

std::array<std::uint8_t, kBlake3OutLen> blake3_keyed_hash(
    std::span<const std::uint8_t, kBlake3KeyLen> key, std::span<const std::uint8_t> data);

// Fills `out` (any length) with key material derived from `material` under `context`.
void blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material,
                       std::span<std::uint8_t> out);

}  // namespace keldorn::crypto
