// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF): the one
// reader of the tree, for validating text read back from stored keys and rows, for
// the character walks of text processing, and the one encoder of code points. Two
// callers read malformed text in a way of their own, each a named mode here: a matcher
// that takes any sequence of UTF-8's shape as one character, and messages that give a
// whole broken sequence one replacement character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace keldorn::base {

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

// The byte count a lead byte's high bits announce for its sequence: 1 for ASCII, 2 for
// 110xxxxx, 3 for 1110xxxx, 4 for 11110xxx, and 0 for a continuation byte or
// 11111xxx, which start none. Nothing here says the sequence is valid.
constexpr std::size_t utf8_shape_length(std::uint8_t lead) noexcept {
  return lead < 0x80           ? 1
         : (lead >> 5) == 0x6  ? 2
         : (lead >> 4) == 0xE  ? 3
         : (lead >> 3) == 0x1E ? 4
                               : 0;
}

constexpr bool is_utf8_continuation(std::uint8_t byte) noexcept {
  return (byte & 0xC0) == 0x80;
}

// What decode_utf8 takes for one character.
enum class Utf8Reading : std::uint8_t {
  // Valid UTF-8 only.
  Strict,
  // Any sequence of UTF-8's shape: the byte count its lead's bits announce
  // (utf8_shape_length), every byte after the lead a continuation byte. Overlong forms,
  // surrogates and values up to 0x1FFFFF decode as the value their bits spell.
  Shape,
};

// The character starting at text[pos], advancing pos past it; nothing (pos unchanged)
// when the bytes there are not one character as `reading` takes it, or pos is past the
// end.
inline std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos,
                                           Utf8Reading reading = Utf8Reading::Strict) noexcept {
  if (pos >= text.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
  std::size_t length = 0;
  if (reading == Utf8Reading::Strict) {
    const Utf8Step step = utf8_step(p, p + (text.size() - pos));
    if (!step.valid) return std::nullopt;
    length = step.length;
  } else {
    length = utf8_shape_length(p[0]);
    if (length == 0 || length > text.size() - pos) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
      if (!is_utf8_continuation(p[i])) return std::nullopt;
    }
  }
  char32_t c = length == 1 ? p[0] : p[0] & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  pos += length;
  return c;
}

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// What one U+FFFD of decode_utf8_lossy stands for.
enum class Utf8Replacement : std::uint8_t {
  // Each maximal invalid subpart (the bytes utf8_step judges at once), as Unicode
  // recommends: an overlong form or a surrogate gives one for each of its bytes.
  MaximalSubpart,
  // Each whole ill-formed sequence as its lead byte's bits announce it: the lead and as
  // many of the continuation bytes right after it as the lead announces.
  WholeSequence,
};

// The bytes as UTF-8 text, invalid bytes replaced by U+FFFD as `replacement` says.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes,
                              Utf8Replacement replacement = Utf8Replacement::MaximalSubpart);
inline std::string decode_utf8_lossy(
    std::string_view text, Utf8Replacement replacement = Utf8Replacement::MaximalSubpart) {
  return decode_utf8_lossy(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), replacement);
}

}  // namespace keldorn::base
