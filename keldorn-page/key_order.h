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

namespace detail {

inline std::uint64_t load_big_endian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

inline std::uint32_t load_big_endian32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
  return v;
}

inline std::strong_ordering order_of(std::uint64_t x, std::uint64_t y) {
  if (x == y) return std::strong_ordering::equal;
  return x < y ? std::strong_ordering::less : std::strong_ordering::greater;
}

// The first `n` bytes (1 to 3) as one number in their order: the middle byte and the
// last one repeated past the end keep the comparison lexicographic.
inline std::uint32_t short_prefix(const std::uint8_t* p, std::size_t n) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[n / 2]} << 8) | p[n - 1];
}

}  // namespace detail

[[gnu::always_inline]] inline std::strong_ordering compare_keys(std::span<const std::uint8_t> a,
                                                                std::span<const std::uint8_t> b) {
  using detail::load_big_endian32;
  using detail::load_big_endian64;
  using detail::order_of;
  const std::size_t common = std::min(a.size(), b.size());
  // Keys are short (an encoded integer key is two to ten bytes), so the common part is
  // ordered by at most two loads each, the second overlapping the first: once the
  // first window is equal, the first difference lies in the second.
  std::strong_ordering order = std::strong_ordering::equal;
  if (common >= 8) {
    order = order_of(load_big_endian64(a.data()), load_big_endian64(b.data()));
    if (order == 0 && common > 8) {
      if (common <= 16) {
        order = order_of(load_big_endian64(a.data() + common - 8),
                         load_big_endian64(b.data() + common - 8));
      } else {
        const int c = std::memcmp(a.data() + 8, b.data() + 8, common - 8);
        order = c <=> 0;
      }
    }
  } else if (common >= 4) {
    order = order_of(load_big_endian32(a.data()), load_big_endian32(b.data()));
    if (order == 0) {
      order = order_of(load_big_endian32(a.data() + common - 4),
                       load_big_endian32(b.data() + common - 4));
    }
  } else if (common != 0) {
    order =
        order_of(detail::short_prefix(a.data(), common), detail::short_prefix(b.data(), common));
  }
  if (order != 0) return order;
  return a.size() <=> b.size();
}

}  // namespace keldorn::page
