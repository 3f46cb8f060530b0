// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF),
// for text read back from stored keys and rows.
#pragma once

#include <cstdint>
#include <span>

namespace keldorn::sql {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace keldorn::sql
