// The two passphrase key derivations of the key file, PBKDF2-HMAC-SHA256 and Argon2id,
// with the bounds this system puts on their costs. The bounds are checked here, before
// any work, with fixed messages; a refused cost or a failed computation is an `Io`
// error carrying that message. The key-encryption key comes back in a wiping buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-crypto/secret_buffer.h"

namespace keldorn::crypto {

inline constexpr std::size_t kKdfSaltSize = 16;
// A new PBKDF2 key file may ask for any count in these bounds, so a stored count above
// them is one this system never wrote.
inline constexpr std::uint32_t kPbkdf2MinIterations = 600000;
inline constexpr std::uint32_t kPbkdf2MaxIterations = 10000000;
inline constexpr std::uint32_t kArgon2MaxLanes = 16777215;
inline constexpr std::uint32_t kArgon2MinMemoryKib = 8;

struct Argon2Cost {
  std::uint32_t memory_kib = 0;
  std::uint32_t time_cost = 0;
  std::uint32_t lanes = 0;
};

// The Argon2id costs new key files are built with, by preset, the strongest last.
inline constexpr std::array<Argon2Cost, 3> kArgon2Presets = {
    {{19456, 2, 1}, {65536, 3, 4}, {131072, 4, 4}}};

// How far above the strongest preset a stored Argon2id cost may lie. The key file's
// MAC can only be checked after the derivation, so a damaged or hostile cost would
// otherwise be paid in full first (gigabytes and minutes from one flipped byte); one
// beyond this is refused before any work.
inline constexpr std::uint32_t kKdfCostHeadroom = 4;
inline constexpr std::uint32_t kArgon2MaxTimeCost =
    kKdfCostHeadroom * kArgon2Presets.back().time_cost;
inline constexpr std::uint32_t kArgon2MaxMemoryKib =
    kKdfCostHeadroom * kArgon2Presets.back().memory_kib;

StorageResult<SecretBuffer> derive_master_pbkdf2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t iterations);

// Argon2id, version 0x13, 32 bytes out, no secret and no associated data. The lanes
// are computed one after another on the calling thread. A cost whose working memory
// exceeds the machine's physical memory, or a memory cost above kArgon2MaxMemoryKib,
// is refused before anything is allocated.
StorageResult<SecretBuffer> derive_master_argon2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t memory_kib, std::uint32_t time_cost,
                                                 std::uint32_t lanes);

}  // namespace keldorn::crypto
