// HMAC-SHA256 under one key for many short messages. The key's inner and outer hash
// states are computed once and kept as plain values, so a tag allocates nothing and
// costs only its compression rounds: two for a message under 56 bytes, three under
// 120. A copy of HmacSha256 allocates two digest contexts, which for the 60-byte
// records of the key-slot stores costs more than the hashing. The states are wiped
// when the object goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-crypto/hmac_sha256.h"

namespace keldorn::crypto {

class HmacSha256Midstate {
 public:
  explicit HmacSha256Midstate(std::span<const std::uint8_t> key);
  ~HmacSha256Midstate();
  HmacSha256Midstate(const HmacSha256Midstate&) = default;
  HmacSha256Midstate& operator=(const HmacSha256Midstate&) = default;

  // The same tag HmacSha256::mac(key, data) gives.
  HmacTag tag(std::span<const std::uint8_t> data) const;
  // The tag of the pieces' concatenation, without building it.
  HmacTag tag(std::span<const std::span<const std::uint8_t>> pieces) const;

  // The size of one SHA-256 state of the library underneath.
  static constexpr std::size_t kStateSize = 112;

 private:
  alignas(8) std::array<std::uint8_t, kStateSize> inner_{};
  alignas(8) std::array<std::uint8_t, kStateSize> outer_{};
};

}  // namespace keldorn::crypto
