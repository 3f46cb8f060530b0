/*
 * Wraps OpenSSL's SHA-256 digest context in a copyable hasher. The constructor calls reset, which
 * starts the context; update feeds it and finalize closes it, so more input needs another reset
 * first.
 */
#include "keldorn-crypto/sha256.h"

#include "keldorn-crypto/digest_context.h"

namespace keldorn::crypto {

namespace detail {

const EVP_MD* sha256_md() {
  // The static is initialised once, even with several threads calling, and later resets reuse the
  // fetched algorithm.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace detail

struct Sha256::Ctx : detail::DigestCtx {};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  reset();
}
Sha256::~Sha256() = default;
Sha256::Sha256(const Sha256& other) : ctx_(std::make_unique<Ctx>(*other.ctx_)) {}
Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other) *ctx_ = *other.ctx_;
  return *this;
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() {
  EVP_DigestInit_ex(ctx_->ctx, detail::sha256_md(), nullptr);
}

void Sha256::update(std::span<const std::uint8_t> data) {
  // An empty span may carry a null pointer, so it never reaches OpenSSL.
  if (!data.empty()) EVP_DigestUpdate(ctx_->ctx, data.data(), data.size());
}

Sha256Digest Sha256::finalize() {
  Sha256Digest out{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx_->ctx, out.data(), &n);
  return out;
}

Sha256Digest Sha256::hash(std::span<const std::uint8_t> data) {
  Sha256 h;
  h.update(data);
  return h.finalize();
}

}  // namespace keldorn::crypto
