#include "keldorn-sql/json/utf8_check.h"

#include <fmt/format.h>

#include <cstdint>

namespace keldorn::sql {

std::optional<std::string> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      if ((w & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= n) {
        return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      }
      unsigned char c = s[i + static_cast<std::size_t>(k)];
      if (c < lo || c > hi) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
      }
      lo = 0x80;
      hi = 0xBF;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return std::nullopt;
}

}  // namespace keldorn::sql
