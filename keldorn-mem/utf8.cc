/*
 * Converts between UTF-8 bytes and code points, one character per call. decode_utf8 leaves
 * validity and length to the SQL layer's utf8_step and only assembles the bits, while append_utf8
 * picks the length from the size of the code point.
 */
#include "keldorn-mem/utf8.h"

#include <cstdint>

#include "keldorn-sql/types/utf8.h"

namespace keldorn::mem {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
  const sql::Utf8Step step = sql::utf8_step(p, p + (text.size() - pos));
  if (!step.valid) return std::nullopt;
  // The mask strips the length marker from the lead byte: for length 3, 0x7F >> 3 is 0x0F, so E3
  // 80 80 decodes to 0x3000.
  char32_t c = step.length == 1 ? p[0] : p[0] & (0x7F >> step.length);
  for (std::size_t i = 1; i < step.length; ++i) c = (c << 6) | (p[i] & 0x3F);
  pos += step.length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace keldorn::mem
