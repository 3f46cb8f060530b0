// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF),
// for text read back from stored keys and rows.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keldorn::sql {

// What a non-ASCII lead byte asks of the bytes after it: how many continuation bytes
// follow (0: the byte starts no sequence) and the range the first of them must lie in,
// which is what rules out overlong forms, surrogates and code points above U+10FFFF.
// Later continuation bytes lie in 0x80..0xBF.
struct Utf8Lead {
  std::uint8_t continuation_bytes;
  std::uint8_t first_lo;
  std::uint8_t first_hi;
};

constexpr Utf8Lead utf8_lead(std::uint8_t lead) noexcept {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    return {2, lead == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
            lead == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return {3, lead == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
            lead == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
  }
  return {0, 0, 0};
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::sql
