#include "keldorn-crypto/passphrase_kdf.h"

#include <limits>

#include "keldorn-crypto/kdf.h"
#include "platform/system.h"

namespace keldorn::crypto {

namespace {

constexpr std::size_t kDerivedKeySize = 32;

// A cost parameter outside what the key file may ask for: the stored parameters are
// input to the derivation, whatever wrote them.
StorageError bound_error(std::string message) {
  return StorageError::io(std::move(message), platform::OsErrorKind::InvalidInput);
}

StorageError memory_error(std::string message) {
  return StorageError::io(std::move(message), platform::OsErrorKind::OutOfMemory);
}

}  // namespace

StorageResult<SecretBuffer> derive_master_pbkdf2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t iterations) {
  if (iterations < kPbkdf2MinIterations) {
    return std::unexpected(bound_error(fmt::format("PBKDF2 iterations too low: {} (minimum {})",
                                                   iterations, kPbkdf2MinIterations)));
  }
  if (iterations > kPbkdf2MaxIterations) {
    return std::unexpected(bound_error(fmt::format("PBKDF2 iterations too high: {} (maximum {})",
                                                   iterations, kPbkdf2MaxIterations)));
  }
  // One 32-byte block; OpenSSL keys the passphrase's HMAC states once for all
  // iterations and hashes a passphrase longer than a block first, as HMAC prescribes.
  auto key = pbkdf2_hmac_sha256(passphrase, salt, iterations, kDerivedKeySize);
  if (!key) return std::unexpected(StorageError::io(key.error().message()));
  return std::move(*key);
}

StorageResult<SecretBuffer> derive_master_argon2(std::span<const std::uint8_t> passphrase,
                                                 std::span<const std::uint8_t, kKdfSaltSize> salt,
                                                 std::uint32_t memory_kib, std::uint32_t time_cost,
                                                 std::uint32_t lanes) {
  auto refuse = [](std::string message) {
    return std::unexpected(bound_error(std::move(message)));
  };
  if (time_cost > kArgon2MaxTimeCost) {
    return refuse(
        fmt::format("Argon2 time cost too high: {} (maximum {})", time_cost, kArgon2MaxTimeCost));
  }
  if (lanes > kArgon2MaxLanes) {
    return refuse(
        fmt::format("Argon2 parallelism too high: {} (maximum {})", lanes, kArgon2MaxLanes));
  }
  if (memory_kib < kArgon2MinMemoryKib ||
      static_cast<std::uint64_t>(memory_kib) < 8 * static_cast<std::uint64_t>(lanes)) {
    return refuse("memory cost is too small");
  }
  if (time_cost == 0) return refuse("time cost is too small");
  if (lanes == 0) return refuse("not enough threads");
  if (passphrase.size() > std::numeric_limits<std::uint32_t>::max()) {
    return refuse("password is too long");
  }

  // Argon2 rounds the memory down to a multiple of four blocks per lane.
  const std::uint64_t lanes64 = lanes;
  const std::uint64_t blocks = 4 * lanes64 * (memory_kib / (4 * lanes64));
  const std::uint64_t needed_bytes = blocks * 1024;
  // Without a memory figure the check is skipped rather than guessed.
  if (auto physical = platform::physical_memory_bytes(); physical && *physical < needed_bytes) {
    return std::unexpected(memory_error(
        fmt::format("Argon2 memory cost of {} MiB exceeds this machine's {} MiB of physical memory",
                    needed_bytes >> 20, *physical >> 20)));
  }
  if (memory_kib > kArgon2MaxMemoryKib) {
    return refuse(fmt::format("Argon2 memory cost too high: {} KiB (maximum {} KiB)", memory_kib,
                              kArgon2MaxMemoryKib));
  }

  Argon2Params params{.time_cost = time_cost, .memory_kib = memory_kib, .lanes = lanes};
  auto key = argon2id(passphrase, salt, params, kDerivedKeySize);
  if (!key) {
    if (key.error().kind() == CryptoErrorKind::OutOfMemory) {
      return std::unexpected(memory_error(
          fmt::format("Argon2 memory cost of {} MiB cannot be allocated", needed_bytes >> 20)));
    }
    return refuse(key.error().message());
  }
  return std::move(*key);
}

}  // namespace keldorn::crypto
