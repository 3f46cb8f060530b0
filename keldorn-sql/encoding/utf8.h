// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF),
// for text read back from stored keys and rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace keldorn::sql {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::sql
