/*
 * Keeps one OpenSSL cipher context per object: creation binds cipher and key, and each message
 * then sets only its IV before the data runs through. Although `apply` is const, it changes the
 * counter state inside that context, so calls on one object must not overlap, nor run alongside
 * `rekey`.
 */
#include "keldorn-crypto/aes_ctr.h"

#include <openssl/evp.h>

#include <climits>

namespace keldorn::crypto {

namespace {

// Fetched once: an implicit fetch on every key setup costs more than the setup itself.
const EVP_CIPHER* aes_256_ctr() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
  return cipher;
}

}  // namespace

// Owns the OpenSSL context. The free function accepts null, so a failed allocation in `create`
// unwinds cleanly.
struct Aes256Ctr::Ctx {
  EVP_CIPHER_CTX* ctx = nullptr;
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }  // frees and cleanses the key schedule
};

Aes256Ctr::Aes256Ctr(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
// Defaulted here because destroying or moving the pointer may delete `Ctx`, which the header only
// declares. A moved-from object holds null and must not be used until assigned again.
Aes256Ctr::~Aes256Ctr() = default;
Aes256Ctr::Aes256Ctr(Aes256Ctr&&) noexcept = default;
Aes256Ctr& Aes256Ctr::operator=(Aes256Ctr&&) noexcept = default;

CryptoResult<Aes256Ctr> Aes256Ctr::create(std::span<const std::uint8_t> key) {
  // OpenSSL receives only a pointer and reads 32 bytes from it, so the length has to be checked
  // first.
  if (key.size() != kAesKeySize) {
    return std::unexpected(
        CryptoError(CryptoErrorKind::InvalidLength,
                    fmt::format("AES-256 key must be 32 bytes, got {}", key.size())));
  }
  auto ctx = std::make_unique<Ctx>();
  ctx->ctx = EVP_CIPHER_CTX_new();
  if (ctx->ctx == nullptr) return std::unexpected(openssl_error("AES context allocation"));
  if (EVP_EncryptInit_ex(ctx->ctx, aes_256_ctr(), nullptr, key.data(), nullptr) != 1) {
    return std::unexpected(openssl_error("AES-256-CTR key setup"));
  }
  return Aes256Ctr(std::move(ctx));
}

CryptoResult<void> Aes256Ctr::rekey(std::span<const std::uint8_t> key) {
  if (key.size() != kAesKeySize) {
    return std::unexpected(
        CryptoError(CryptoErrorKind::InvalidLength,
                    fmt::format("AES-256 key must be 32 bytes, got {}", key.size())));
  }
  // A null cipher keeps the one chosen in `create` and changes just the key.
  if (EVP_EncryptInit_ex(ctx_->ctx, nullptr, nullptr, key.data(), nullptr) != 1) {
    return std::unexpected(openssl_error("AES-256-CTR key setup"));
  }
  return {};
}

CryptoResult<void> Aes256Ctr::apply(std::span<const std::uint8_t, kAesBlockSize> iv,
                                    std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out) const {
  // The upper limit comes from `EVP_EncryptUpdate`, which takes its length as an int; input beyond
  // it gets the same error as a size mismatch.
  if (in.size() != out.size() || in.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                       "AES-CTR input and output must have the same size"));
  }
  // Re-initialising with only an IV keeps the key schedule and resets the counter.
  if (EVP_EncryptInit_ex(ctx_->ctx, nullptr, nullptr, nullptr, iv.data()) != 1) {
    return std::unexpected(openssl_error("AES-256-CTR IV setup"));
  }
  int written = 0;
  // Counter mode is a stream without padding: one update writes every byte, so no final call
  // follows and `written` needs no check.
  if (!in.empty() && EVP_EncryptUpdate(ctx_->ctx, out.data(), &written, in.data(),
                                       static_cast<int>(in.size())) != 1) {
    return std::unexpected(openssl_error("AES-256-CTR"));
  }
  return {};
}

}  // namespace keldorn::crypto
