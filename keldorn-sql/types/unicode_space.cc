/*
 * Recognizes white space in UTF-8 text from either end of a position and trims by it. The forward
 * and backward lookups return a byte length, with 0 for no space, and the trimming loops step by
 * that length until it is 0. Trimming returns views into the caller's text, so nothing is copied.
 */
#include "keldorn-sql/types/unicode_space.h"

#include "keldorn-base/utf8.h"

namespace keldorn::sql::parser {

bool is_unicode_space(char32_t c) {
  if (c < 0x80) return base::is_ascii_space(static_cast<char>(c));
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decoding moves `end` past the character and leaves `pos` alone, so the difference is the byte
// length: 3 for U+3000.
std::size_t multibyte_unicode_space_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  const auto c = base::decode_utf8(text, end);
  return c && is_unicode_space(*c) ? end - pos : 0;
}

std::size_t unicode_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    unsigned char b = static_cast<unsigned char>(text[start]);
    if (base::is_utf8_continuation(b)) continue;
    // The first byte that is not a continuation byte should start the character, and its length
    // must reach exactly to `end`. For a space followed by a stray 0x80, len is 2 but the space is
    // 1 byte long, so the result is 0 and the stray byte stays.
    return unicode_space_at(text, start) == len ? len : 0;
  }
  return 0;
}

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t pos = 0;
  while (std::size_t len = unicode_space_at(text, pos)) pos += len;
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  std::size_t end = text.size();
  while (std::size_t len = unicode_space_before(text, end)) end -= len;
  return text.substr(0, end);
}

std::string_view trim_unicode(std::string_view text) {
  return trim_unicode_end(trim_unicode_start(text));
}

bool is_blank(std::string_view text) {
  return trim_unicode_start(text).empty();
}

}  // namespace keldorn::sql::parser
