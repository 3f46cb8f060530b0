// The ascending byte order of a batch of keys, so that the batch reaches its tree
// through the append path instead of one descent per key. Keys are ranked on the eight
// bytes after the prefix all of them share, and only ties compare whole keys: index
// keys often start alike (a type tag, a common text prefix), and most comparisons
// become one integer compare. Equal keys keep the order they came in, so the last of
// them is the one a tree that replaces on insert ends up holding.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>
#include <vector>

namespace keldorn::sql {

// `key_at(i)` gives key i as a span of bytes, for i below `count`.
template <typename KeyAt>
std::vector<std::size_t> ascending_key_order(std::size_t count, const KeyAt& key_at) {
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (count < 2) return order;
  const std::span<const std::uint8_t> first = key_at(0);
  std::size_t shared = first.size();
  for (std::size_t i = 1; i < count && shared > 0; ++i) {
    const std::span<const std::uint8_t> key = key_at(i);
    const std::size_t limit = std::min(shared, key.size());
    shared = static_cast<std::size_t>(
        std::mismatch(first.begin(), first.begin() + limit, key.begin()).first - first.begin());
  }
  struct Ranked {
    std::uint64_t prefix;
    std::size_t index;
  };
  std::vector<Ranked> ranked(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const std::uint8_t> key = key_at(i);
    std::uint64_t prefix = 0;
    // A key ending inside the window reads as zeros there: never above a longer key
    // with the same bytes, and the tie goes to the whole-key comparison.
    for (std::size_t b = 0; b < 8; ++b) {
      const std::size_t at = shared + b;
      prefix = (prefix << 8) | (at < key.size() ? key[at] : 0);
    }
    ranked[i] = {prefix, i};
  }
  std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const std::span<const std::uint8_t> ka = key_at(a.index);
    const std::span<const std::uint8_t> kb = key_at(b.index);
    const auto order =
        std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
    return order != 0 ? order < 0 : a.index < b.index;
  });
  for (std::size_t i = 0; i < count; ++i) order[i] = ranked[i].index;
  return order;
}

}  // namespace keldorn::sql
