// The configuration fingerprint: a BLAKE3 digest of a lorix configuration's 137-byte
// preimage (a 24-byte domain label, then every field in a fixed order, little-endian,
// floats as binary32 bits). A persisted segment stores it; a reader compares it with the
// fingerprint of the default configuration of the segment's metric.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lorix-ann/lorix_config.h"

namespace keldorn::vector {

using Fingerprint = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kFingerprintPreimageSize = 137;

std::vector<std::uint8_t> fingerprint_preimage(const lorix_ann::LorixConfig& config);
Fingerprint config_fingerprint(const lorix_ann::LorixConfig& config);

}  // namespace keldorn::vector
