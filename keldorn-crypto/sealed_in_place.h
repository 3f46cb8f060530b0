// Sealed values of page_cipher.h's format (nonce || ciphertext || tag) sealed and opened
// where they lie. A value of many megabytes then needs one buffer, not a second one of
// its size allocated, zero-filled, copied into and wiped; the plaintext and the sealed
// bytes occupy the same place at different times.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/aes_ctr.h"
#include "keldorn-crypto/key_hierarchy.h"
#include "keldorn-crypto/page_cipher.h"

namespace keldorn::crypto {

// Where the plaintext lies in a buffer kSealOverhead bytes longer than it, the tag after it.
inline constexpr std::size_t kSealedTextOffset = kSealNonceSize;

// `sealed` holds the plaintext at kSealedTextOffset and room for the tag after it: a
// fresh nonce is written before it, the plaintext is encrypted where it lies and the tag
// is written last. Fewer than kSealOverhead bytes is an Io error; so is a failing random
// source or cipher, and the plaintext then is wiped.
StorageResult<void> seal_in_place(const ContentKeys& keys, std::uint64_t context,
                                  std::span<std::uint8_t> sealed);
// The same through `cipher`, re-keyed to the value's encryption key: a run of values
// under keys of their own shares one cipher context.
StorageResult<void> seal_in_place(Aes256Ctr& cipher, const ContentKeys& keys, std::uint64_t context,
                                  std::span<std::uint8_t> sealed);

// Authenticates `sealed` as open_sealed does and only then decrypts it where it lies;
// the result is the plaintext inside `sealed`, which the caller wipes. A refusal
// (RegionSealTampered, as open_sealed gives) leaves `sealed` as it was.
StorageResult<std::span<std::uint8_t>> open_sealed_in_place(const ContentKeys& keys,
                                                            std::uint64_t context,
                                                            std::span<std::uint8_t> sealed);

}  // namespace keldorn::crypto
