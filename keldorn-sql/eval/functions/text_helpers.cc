/*
 * Counts, splits, trims, slices, searches and replaces UTF-8 text by stepping over continuation
 * bytes. Functions returning string views allocate no text: the views point into the argument,
 * which must outlive them. For SUBSTR, substr_window first turns position and length into a skip
 * and take pair, which take_chars then maps to byte offsets.
 */
#include "keldorn-sql/eval/functions/text_helpers.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "keldorn-base/utf8.h"

namespace keldorn::sql {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool in_set(std::string_view ch, const std::vector<std::string_view>& set) {
  return std::find(set.begin(), set.end(), ch) != set.end();
}

// Requires i < text.size(). The byte at i is counted whatever it is, so the result is at least 1
// and loops that advance by it end.
std::size_t char_length_at(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  while (j < text.size() && base::is_utf8_continuation(static_cast<unsigned char>(text[j]))) ++j;
  return j - i;
}

// The start of the character that ends at byte `end` (exclusive).
std::size_t char_start_before(std::string_view text, std::size_t end) {
  // Requires end > 0, otherwise the subtraction wraps.
  std::size_t j = end - 1;
  while (j > 0 && base::is_utf8_continuation(static_cast<unsigned char>(text[j]))) --j;
  return j;
}

// Stops at the end of the text when fewer characters remain, so the offset is valid for substr.
std::size_t byte_offset_of_char(std::string_view text, std::size_t from, std::uint64_t chars) {
  std::size_t i = from;
  while (chars > 0 && i < text.size()) {
    i += char_length_at(text, i);
    --chars;
  }
  return i;
}

}  // namespace

std::uint64_t count_chars(std::string_view text) noexcept {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t continuations = 0;
  std::size_t i = 0;
  // Shifting left by one brings each byte's bit 6 under its bit 7; the bit that spills into the
  // next byte lands on bit 0 and is masked off. Of the bytes C3 A9, only A9 (10101001) is counted.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // memcpy allows an unaligned read, and byte order is irrelevant because only a total is kept.
    std::memcpy(&w, p + i, 8);
    // Bit 7 set and bit 6 clear marks a continuation byte.
    continuations += static_cast<std::uint64_t>(std::popcount(w & ~(w << 1) & kHighBits));
  }
  for (; i < n; ++i)
    continuations += base::is_utf8_continuation(static_cast<unsigned char>(p[i])) ? 1 : 0;
  return n - continuations;
}

std::vector<std::string_view> collect_chars(std::string_view text) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = char_length_at(text, i);
    chars.push_back(text.substr(i, len));
    i += len;
  }
  return chars;
}

std::string_view trim_chars_start(std::string_view text, const std::vector<std::string_view>& set) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = char_length_at(text, i);
    if (!in_set(text.substr(i, len), set)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_chars_end(std::string_view text, const std::vector<std::string_view>& set) {
  std::size_t end = text.size();
  while (end > 0) {
    // Stepping back by whole characters keeps a multi-byte one from being cut or matched in part.
    const std::size_t start = char_start_before(text, end);
    if (!in_set(text.substr(start, end - start), set)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_chars_both(std::string_view text, const std::vector<std::string_view>& set) {
  return trim_chars_end(trim_chars_start(text, set), set);
}

SubstrWindow substr_window(std::uint64_t n, std::int64_t p, std::optional<std::int64_t> length) {
  using i128 = __int128;
  const i128 total = n;
  const i128 l = length.value_or(INT64_MAX);
  i128 start = 0;
  i128 len = 0;
  if (p > 0) {
    start = static_cast<i128>(p) - 1;
    len = l;
  } else if (p == 0) {
    // Position 0 lies just before the first character and uses up one unit of a positive length: p
    // = 0 with length 3 takes 2 characters.
    start = 0;
    len = l > 0 ? l - 1 : l;
  } else {
    start = total + p;
    if (start >= 0) {
      len = l;
    } else if (l < 0) {
      start = 0;
      len = 0;
    } else {
      // The part before the text consumes length: n = 3, p = -5, length 4 gives start -2 and takes
      // the first 2. With length 1 this is -1, which the next block reduces to 0.
      len = l + start;
      start = 0;
    }
  }
  if (len < 0) {
    // |len| of the smallest 64-bit length needs the 128-bit width.
    const i128 take = std::min(-len, start);
    start -= take;
    len = take;
  }
  const i128 skip = std::min(start, total);
  const i128 take = std::min(total - skip, len);
  return {static_cast<std::uint64_t>(skip), static_cast<std::uint64_t>(take)};
}

std::string_view take_chars(std::string_view text, std::uint64_t skip, std::uint64_t take) {
  const std::size_t from = byte_offset_of_char(text, 0, skip);
  const std::size_t to = byte_offset_of_char(text, from, take);
  return text.substr(from, to - from);
}

std::optional<std::size_t> find_substring(std::string_view haystack,
                                          std::string_view needle) noexcept {
  const std::size_t at = haystack.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// Turns a find_substring result into a 1-based position: in "éb", b is at byte 2 and position 2.
std::uint64_t char_position_of_byte_offset(std::string_view text, std::size_t offset) noexcept {
  return 1 + count_chars(text.substr(0, offset));
}

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
  // Equal one-byte sizes leave the length unchanged, so the copy can be edited in place.
  if (pattern.size() == 1 && replacement.size() == 1) {
    std::string out(text);
    std::replace(out.begin(), out.end(), pattern[0], replacement[0]);
    return out;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(pattern, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(replacement);
    // Resuming after the match leaves inserted text unscanned: "aaa" with "aa" replaced by "b"
    // gives "ba". A non-empty pattern is what moves from forward and ends the loop.
    from = at + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace keldorn::sql
