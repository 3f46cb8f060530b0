// Hex helpers for the known-answer tables.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-base/hex.h"

namespace keldorn::crypto::testing {

// Pairs digits high nibble first: "0a ff" gives the bytes 0x0a and 0xff. hi holds a digit waiting
// for its partner, or -1, so a separator may even split a pair.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    const int v = base::hex_value(c);
    if (v < 0) continue;  // spaces group the digits
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

template <typename Bytes>
std::string to_hex(const Bytes& bytes) {
  return base::to_hex(std::span<const std::uint8_t>(bytes.data(), bytes.size()),
                      base::HexCase::Lower);
}

inline std::vector<std::uint8_t> repeat(std::uint8_t byte, std::size_t n) {
  return std::vector<std::uint8_t>(n, byte);
}

inline std::vector<std::uint8_t> ascending(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> v;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never pass a last of
  // 255. Both ends are included, and first > last gives an empty vector.
  for (int b = first; b <= last; ++b) v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

inline std::vector<std::uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

}  // namespace keldorn::crypto::testing
