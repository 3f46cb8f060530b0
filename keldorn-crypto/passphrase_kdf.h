// The two passphrase key derivations of the key file, PBKDF2-HMAC-SHA256 and Argon2id,
// with the bounds this system puts on their costs. The bounds are checked here, before
// any work, with fixed messages; a refused cost or a failed computation is an `Io`
// error carrying that message. The key-encryption key comes back in a wiping buffer.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

inline constexpr std::size_t kKdfSaltSize = 16;
inline constexpr std::uint32_t kPbkdf2MinIterations = 600000;
inline constexpr std::uint32_t kPbkdf2MaxIterations = 10000000;
inline constexpr std::uint32_t kArgon2MaxTimeCost = 16;
inline constexpr std::uint32_t kArgon2MaxLanes = 16777215;
inline constexpr std::uint32_t kArgon2MinMemoryKib = 8;

StorageResult<SecretBuffer> derive_master_pbkdf2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t iterations);

// Argon2id, version 0x13, 32 bytes out, no secret and no associated data. The lanes
// are computed one after another on the calling thread. A cost whose working memory
// exceeds the machine's physical memory is refused before anything is allocated.
StorageResult<SecretBuffer> derive_master_argon2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t memory_kib, std::uint32_t time_cost,
                                                 std::uint32_t lanes);

}  // namespace keldorn::crypto
