#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql::parser {

bool is_unicode_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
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

namespace {

// Decodes the UTF-8 sequence at `pos`; returns its length or 0 when malformed.
std::size_t decode(std::string_view text, std::size_t pos, char32_t& out) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  std::size_t len = b0 < 0x80         ? 1
                    : (b0 >> 5) == 6  ? 2
                    : (b0 >> 4) == 14 ? 3
                    : (b0 >> 3) == 30 ? 4
                                      : 0;
  if (len == 0 || pos + len > text.size()) return 0;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  out = c;
  return len;
}

}  // namespace

std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  char32_t c = 0;
  std::size_t len = decode(text, pos, c);
  return len != 0 && is_unicode_space(c) ? len : 0;
}

std::size_t unicode_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    unsigned char b = static_cast<unsigned char>(text[start]);
    if ((b & 0xC0) == 0x80) continue;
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
