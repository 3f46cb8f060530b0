// XXH64, the fast non-cryptographic checksum of page bodies and commit slots, and
// (with its own seed) of table names.
#pragma once

#include <cstdint>
#include <span>

namespace keldorn::crypto {

std::uint64_t xxh64(std::span<const std::uint8_t> data, std::uint64_t seed = 0);

}  // namespace keldorn::crypto
