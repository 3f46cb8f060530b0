// AES-256 in counter mode over a full 128-bit big-endian counter: the whole 16-byte IV
// is the counter, so an IV of sixteen 0xFF bytes wraps to zero instead of touching a
// nonce half. One object keeps its key schedule and serves many messages, each with
// its own IV.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "keldorn-crypto/crypto_error.h"

namespace keldorn::crypto {

inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kAesBlockSize = 16;

class Aes256Ctr {
 public:
  static CryptoResult<Aes256Ctr> create(std::span<const std::uint8_t> key);

  ~Aes256Ctr();
  Aes256Ctr(Aes256Ctr&&) noexcept;
  Aes256Ctr& operator=(Aes256Ctr&&) noexcept;

  // Replaces the key schedule in the same context: a run of values under keys of their
  // own then pays for one context, not one a value. The old schedule is overwritten.
  CryptoResult<void> rekey(std::span<const std::uint8_t> key);

  // out = in XOR keystream(iv); encryption and decryption are the same operation.
  // `out` may be `in`; both must have the same size.
  CryptoResult<void> apply(std::span<const std::uint8_t, kAesBlockSize> iv,
                           std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const;

 private:
  struct Ctx;
  explicit Aes256Ctr(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace keldorn::crypto
