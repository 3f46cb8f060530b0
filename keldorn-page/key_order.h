// The key order of every B+tree: unsigned bytewise over the common length, and a
// proper prefix before the longer key.
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <span>

namespace keldorn::page {

inline std::strong_ordering compare_keys(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  // Most keys differ in their first eight bytes (an encoded integer key is nine): one
  // load each decides those without a call.
  if (common >= 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = std::byteswap(x);
        y = std::byteswap(y);
      }
      return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (common > 8) {
      const int c = std::memcmp(a.data() + 8, b.data() + 8, common - 8);
      if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.size() <=> b.size();
  }
  if (common != 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

}  // namespace keldorn::page
