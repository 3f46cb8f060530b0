// Internal: the OpenSSL digest context shared by SHA-256 and HMAC-SHA256, with the
// algorithm fetched once per process instead of on every initialisation.
#pragma once

#include <openssl/evp.h>

namespace keldorn::crypto::detail {

const EVP_MD* sha256_md();

struct DigestCtx {
  EVP_MD_CTX* ctx;
  DigestCtx() : ctx(EVP_MD_CTX_new()) {}
  ~DigestCtx() { EVP_MD_CTX_free(ctx); }
  DigestCtx(const DigestCtx& other) : ctx(EVP_MD_CTX_new()) { EVP_MD_CTX_copy_ex(ctx, other.ctx); }
  DigestCtx& operator=(const DigestCtx& other) {
    if (this != &other) EVP_MD_CTX_copy_ex(ctx, other.ctx);
    return *this;
  }
};

}  // namespace keldorn::crypto::detail
