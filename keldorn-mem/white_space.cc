#include "keldorn-mem/white_space.h"

#include <cstdint>

namespace keldorn::mem {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  // Every White_Space character above ASCII takes two or three bytes.
  if (len < 2 || len > 3 || pos + len > text.size()) return 0;
  char32_t c = b0 & (len == 2 ? 0x1F : 0x0F);
  for (std::size_t i = 1; i < len; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms are not characters.
  if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800)) return 0;
  return is_white_space(c) ? len : 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = white_space_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forward so multi-byte spaces are recognised; remember where the last
  // non-space character ended.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t n = white_space_length_at(text, pos);
    if (n == 0) {
      ++pos;
      end = pos;
    } else {
      pos += n;
    }
  }
  return text.substr(begin, end - begin);
}

}  // namespace keldorn::mem
