/*
 * Passes the span's pointer, byte count and seed to xxHash.
 */
#include "keldorn-crypto/xxh64.h"

#include <xxhash.h>

namespace keldorn::crypto {

std::uint64_t xxh64(std::span<const std::uint8_t> data, std::uint64_t seed) {
  return XXH64(data.data(), data.size(), seed);
}

}  // namespace keldorn::crypto
