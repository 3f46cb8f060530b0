/*
 * Computes HMAC-SHA256 with two running digests. The constructor feeds each one the key block
 * under its own pad, update() extends only the inner one, and finalize() hashes the inner result
 * into the outer to give the tag.
 */
#include "keldorn-crypto/hmac_sha256.h"

#include <cstring>

#include "keldorn-crypto/secure_memory.h"
#include "keldorn-crypto/sha256.h"

namespace keldorn::crypto {

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) {
  constexpr std::size_t kBlock = 64;
  std::uint8_t block[kBlock] = {};
  // A key over 64 bytes is replaced by its 32-byte digest, while a shorter one is zero-filled: a
  // 20-byte key leaves 44 zero bytes.
  if (key.size() > kBlock) {
    auto digest = Sha256Digest{};
    detail::DigestCtx h;
    EVP_DigestInit_ex(h.ctx, detail::sha256_md(), nullptr);
    EVP_DigestUpdate(h.ctx, key.data(), key.size());
    unsigned int n = 0;
    EVP_DigestFinal_ex(h.ctx, digest.data(), &n);
    std::memcpy(block, digest.data(), digest.size());
    secure_wipe(digest);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[kBlock];
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
  EVP_DigestInit_ex(inner_.ctx, detail::sha256_md(), nullptr);
  EVP_DigestUpdate(inner_.ctx, pad, kBlock);
  for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
  EVP_DigestInit_ex(outer_.ctx, detail::sha256_md(), nullptr);
  EVP_DigestUpdate(outer_.ctx, pad, kBlock);
  // Either buffer gives the key back, pad by a single XOR, so both are wiped once the contexts
  // have absorbed them.
  secure_wipe(pad, kBlock);
  secure_wipe(block, kBlock);
}

void HmacSha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) EVP_DigestUpdate(inner_.ctx, data.data(), data.size());
}

HmacTag HmacSha256::finalize() {
  HmacTag inner{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(inner_.ctx, inner.data(), &n);
  EVP_DigestUpdate(outer_.ctx, inner.data(), inner.size());
  HmacTag tag{};
  EVP_DigestFinal_ex(outer_.ctx, tag.data(), &n);
  return tag;
}

HmacTag HmacSha256::mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  HmacSha256 h(key);
  h.update(data);
  return h.finalize();
}

}  // namespace keldorn::crypto
