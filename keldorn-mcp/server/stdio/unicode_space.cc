/*
 * Decodes one UTF-8 character at a time and stops at the first that is_space refuses. The bytes
 * are not validated.
 */
#include "keldorn-mcp/server/stdio/unicode_space.h"

#include <cstdint>

namespace keldorn::mcp {

namespace {

// U+200B and U+FEFF are not in the set, so they count as content.
bool is_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::size_t skip_unicode_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<std::uint8_t>(text[at]);
    // E3 80 80 has length 3; the mask 0x0F leaves 3, and two 6-bit shifts give U+3000.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
    }
    if (!is_space(c)) return at;
    at += length;
  }
  return text.size();
}

}  // namespace keldorn::mcp
