// The key order of every B+tree: unsigned bytewise over the common length, and a
// proper prefix before the longer key.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <span>

namespace keldorn::page {

inline std::strong_ordering compare_keys(std::span<const std::uint8_t> a,
                                         std::span<const std::uint8_t> b) {
  const std::size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return a.size() <=> b.size();
}

}  // namespace keldorn::page
