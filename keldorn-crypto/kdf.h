// Key derivation: HKDF-SHA256 (RFC 5869) for sub-keys, PBKDF2-HMAC-SHA256 and Argon2id
// for passphrases. Every derived key comes back in a wiping buffer. The bounds that
// callers put on costs are theirs to check with their own messages; these functions
// only refuse what the algorithms cannot do.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-crypto/crypto_error.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

// HKDF extract: PRK = HMAC(salt, ikm); an empty salt means 32 zero bytes.
SecretBuffer hkdf_sha256_extract(std::span<const std::uint8_t> salt,
                                 std::span<const std::uint8_t> ikm);
// HKDF expand of a 32-byte PRK; `length` at most 255 * 32.
CryptoResult<SecretBuffer> hkdf_sha256_expand(std::span<const std::uint8_t> prk,
                                              std::span<const std::uint8_t> info,
                                              std::size_t length);
// Extract then expand.
CryptoResult<SecretBuffer> hkdf_sha256(std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> salt,
                                       std::span<const std::uint8_t> info, std::size_t length);

CryptoResult<SecretBuffer> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                              std::span<const std::uint8_t> salt,
                                              std::uint32_t iterations, std::size_t length);

struct Argon2Params {
  std::uint32_t time_cost = 3;
  std::uint32_t memory_kib = 65536;
  std::uint32_t lanes = 1;
};

// Argon2id (version 0x13). The lanes are computed one after another on the calling
// thread. `secret` and `associated_data` may be empty.
CryptoResult<SecretBuffer> argon2id(std::span<const std::uint8_t> password,
                                    std::span<const std::uint8_t> salt, const Argon2Params& params,
                                    std::size_t length, std::span<const std::uint8_t> secret = {},
                                    std::span<const std::uint8_t> associated_data = {});

}  // namespace keldorn::crypto
