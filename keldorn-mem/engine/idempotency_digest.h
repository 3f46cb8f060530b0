// The digest under which memory_idempotency keeps an idempotency key: the keyed BLAKE3
// of (label, kind, key), each field preceded by its length as u64 little-endian, under
// the region's identity-MAC key (unkeyed BLAKE3 on a plaintext region), as 64 lower-case
// hex characters. The key string itself is never stored. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keldorn::mem {

// The fixed context label; changing it orphans every stored digest.
inline constexpr std::string_view kIdempotencyKeyLabel = "keldorn idempotency/1";

// The BLAKE3 keyed hash under a 32-byte key, or the plain hash without one, in hex.
std::string keyed_digest_hex(std::optional<std::span<const std::uint8_t, 32>> key,
                             std::span<const std::uint8_t> data);

std::string idempotency_key_mac(std::optional<std::span<const std::uint8_t, 32>> identity_mac_key,
                                std::string_view kind, std::string_view idempotency_key);

}  // namespace keldorn::mem
