// The cryptographically secure random generator for keys, salts, IVs and nonces: one
// generator per thread, seeded from the kernel's random source. Each thread expands its
// seed with AES-256-CTR and replaces its key from the first block of every refill, so a
// later capture of the state cannot reveal bytes already handed out. A forked child
// reseeds before its first draw instead of repeating its parent's stream.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-crypto/crypto_error.h"

namespace keldorn::crypto {

// Fills `out` with random bytes. Fails only when the kernel's random source or the
// cipher cannot be used.
CryptoResult<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace keldorn::crypto
