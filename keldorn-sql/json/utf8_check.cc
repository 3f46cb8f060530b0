#include "keldorn-sql/json/utf8_check.h"

#include <fmt/format.h>

#include <cstdint>

#include "keldorn-sql/encoding/utf8.h"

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
    const Utf8Lead bounds = utf8_lead(lead);
    const int extra = bounds.continuation_bytes;
    if (extra == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    unsigned char lo = bounds.first_lo, hi = bounds.first_hi;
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
