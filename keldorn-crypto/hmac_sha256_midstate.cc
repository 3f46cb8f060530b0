#include "keldorn-crypto/hmac_sha256_midstate.h"

#include <openssl/sha.h>

#include <cstring>

#include "keldorn-crypto/secure_memory.h"

// The plain SHA-256 state of OpenSSL's low-level interface is what makes a keyed state
// copyable for free; that interface is marked deprecated in OpenSSL 3, not removed. The
// warning is silenced here rather than by a macro before the includes, which would not
// reach headers another file of the same unity batch included first.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace keldorn::crypto {

namespace {

static_assert(sizeof(SHA256_CTX) == HmacSha256Midstate::kStateSize);
constexpr std::size_t kBlock = 64;

SHA256_CTX load(const std::array<std::uint8_t, HmacSha256Midstate::kStateSize>& state) {
  SHA256_CTX ctx;
  std::memcpy(&ctx, state.data(), sizeof ctx);
  return ctx;
}

void store(std::array<std::uint8_t, HmacSha256Midstate::kStateSize>& state, const SHA256_CTX& ctx) {
  std::memcpy(state.data(), &ctx, sizeof ctx);
}

}  // namespace

HmacSha256Midstate::HmacSha256Midstate(std::span<const std::uint8_t> key) {
  std::uint8_t block[kBlock] = {};
  if (key.size() > kBlock) {
    SHA256(key.data(), key.size(), block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[kBlock];
  SHA256_CTX ctx;
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, kBlock);
  store(inner_, ctx);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, pad, kBlock);
  store(outer_, ctx);
  secure_wipe(&ctx, sizeof ctx);
  secure_wipe(pad, kBlock);
  secure_wipe(block, kBlock);
}

HmacSha256Midstate::~HmacSha256Midstate() {
  secure_wipe(inner_);
  secure_wipe(outer_);
}

HmacTag HmacSha256Midstate::tag(std::span<const std::uint8_t> data) const {
  return tag(std::span<const std::span<const std::uint8_t>>(&data, 1));
}

HmacTag HmacSha256Midstate::tag(std::span<const std::span<const std::uint8_t>> pieces) const {
  SHA256_CTX ctx = load(inner_);
  for (const auto piece : pieces) SHA256_Update(&ctx, piece.data(), piece.size());
  HmacTag inner{};
  SHA256_Final(inner.data(), &ctx);
  ctx = load(outer_);
  SHA256_Update(&ctx, inner.data(), inner.size());
  HmacTag tag{};
  SHA256_Final(tag.data(), &ctx);
  secure_wipe(&ctx, sizeof ctx);
  secure_wipe(inner);
  return tag;
}

}  // namespace keldorn::crypto

#pragma GCC diagnostic pop
