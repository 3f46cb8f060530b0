#include "keldorn-crypto/key_wrap.h"

#include <openssl/evp.h>

#include <memory>

namespace keldorn::crypto {

namespace {

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

CryptoResult<CtxPtr> wrap_context(std::span<const std::uint8_t> kek, bool encrypt) {
  if (kek.size() != 32) {
    return std::unexpected(
        CryptoError(CryptoErrorKind::InvalidLength,
                    fmt::format("key-encryption key must be 32 bytes, got {}", kek.size())));
  }
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::unexpected(openssl_error("key wrap context allocation"));
  // The wrap modes are refused by EVP unless this flag says the caller knows them.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr,
                        encrypt ? 1 : 0) != 1) {
    return std::unexpected(openssl_error("key wrap setup"));
  }
  return ctx;
}

bool valid_key_length(std::size_t n) {
  return n >= 16 && n % 8 == 0 && n <= 4096;
}

}  // namespace

CryptoResult<std::vector<std::uint8_t>> aes256_wrap_key(std::span<const std::uint8_t> kek,
                                                        std::span<const std::uint8_t> key) {
  if (!valid_key_length(key.size())) {
    return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                       fmt::format("cannot wrap a key of {} bytes", key.size())));
  }
  auto ctx = wrap_context(kek, true);
  if (!ctx) return std::unexpected(ctx.error());
  std::vector<std::uint8_t> out(key.size() + 8);
  int n = 0;
  if (EVP_CipherUpdate(ctx->get(), out.data(), &n, key.data(), static_cast<int>(key.size())) != 1 ||
      static_cast<std::size_t>(n) != out.size()) {
    return std::unexpected(openssl_error("key wrap"));
  }
  return out;
}

CryptoResult<SecretBuffer> aes256_unwrap_key(std::span<const std::uint8_t> kek,
                                             std::span<const std::uint8_t> wrapped) {
  if (wrapped.size() < 24 || !valid_key_length(wrapped.size() - 8)) {
    return std::unexpected(CryptoError(CryptoErrorKind::InvalidLength,
                                       fmt::format("cannot unwrap {} bytes", wrapped.size())));
  }
  auto ctx = wrap_context(kek, false);
  if (!ctx) return std::unexpected(ctx.error());
  // OpenSSL writes the whole unwrapped block before it checks the integrity value, so
  // the output lives in a wiping buffer from the start.
  auto key = SecretBuffer::zeros(wrapped.size());
  int n = 0;
  if (EVP_CipherUpdate(ctx->get(), key.data(), &n, wrapped.data(),
                       static_cast<int>(wrapped.size())) != 1 ||
      static_cast<std::size_t>(n) != wrapped.size() - 8) {
    return std::unexpected(CryptoError(CryptoErrorKind::KeyUnwrapFailed, "key unwrap failed"));
  }
  (void)key.resize(static_cast<std::size_t>(n));
  return key;
}

}  // namespace keldorn::crypto
