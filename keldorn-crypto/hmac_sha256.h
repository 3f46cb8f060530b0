// HMAC-SHA256. A keyed object holds the inner and outer hash states after the padded
// key, so keying costs two compressions once and every message after that starts from
// a copy. The object is copyable: copy a keyed state to MAC many messages under one key.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldorn-crypto/digest_context.h"

namespace keldorn::crypto {

inline constexpr std::size_t kHmacSha256Size = 32;
using HmacTag = std::array<std::uint8_t, kHmacSha256Size>;

class HmacSha256 {
 public:
  explicit HmacSha256(std::span<const std::uint8_t> key);

  void update(std::span<const std::uint8_t> data);
  // The tag of everything added since keying; the object is then spent (copy it first
  // to keep the keyed state).
  HmacTag finalize();

  static HmacTag mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

 private:
  detail::DigestCtx inner_;
  detail::DigestCtx outer_;
};

}  // namespace keldorn::crypto
