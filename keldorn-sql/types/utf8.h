// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): the one
// reader of the tree, for validating text read back from stored keys and rows, for
// the character walks of text processing, and the one encoder of code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// One step of a UTF-8 walk over [p, end), p < end: the sequence that starts at p. When
// it is valid, `length` is its byte count (1 for ASCII); otherwise `length` is the
// maximal invalid subpart there (at least 1) and `cut_off` tells whether the input
// ends inside a sequence that was valid so far.
struct Utf8Step {
  std::size_t length;
  bool valid;
  bool cut_off;
};

constexpr Utf8Step utf8_step(const std::uint8_t* p, const std::uint8_t* end) noexcept {
  if (*p < 0x80) return {1, true, false};
  const Utf8Lead lead = utf8_lead(*p);
  const std::size_t need = lead.continuation_bytes;
  if (need == 0) return {1, false, false};
  std::uint8_t low = lead.first_lo;
  std::uint8_t high = lead.first_hi;
  for (std::size_t i = 1; i <= need; ++i) {
    if (p + i >= end) return {i, false, true};
    if (p[i] < low || p[i] > high) return {i, false, false};
    low = 0x80;
    high = 0xBF;
  }
  return {need + 1, true, false};
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The character starting at text[pos], advancing pos past it; nothing (pos unchanged)
// when the bytes there are not valid UTF-8 or pos is past the end.
inline std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) noexcept {
  if (pos >= text.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
  const Utf8Step step = utf8_step(p, p + (text.size() - pos));
  if (!step.valid) return std::nullopt;
  char32_t c = step.length == 1 ? p[0] : p[0] & (0x7F >> step.length);
  for (std::size_t i = 1; i < step.length; ++i) c = (c << 6) | (p[i] & 0x3F);
  pos += step.length;
  return c;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::sql
