// Hex spelling of byte strings for the JSONB tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-base/hex.h"

namespace keldorn::sql::testing {

// "7B 51 61" (spaces optional) to bytes.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    const int v = base::hex_value(c);
    if (v < 0) continue;
    // Holds the first digit of a pair until its partner arrives, with -1 meaning none is held: for
    // "7B", 7 waits here, then 7 * 16 + 11 pushes 123.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Writes upper-case pairs with one space between, so equal byte strings compare as equal text
// however their source hex was spaced.
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.push_back(base::hex_digit(bytes[i] >> 4, base::HexCase::Upper));
    out.push_back(base::hex_digit(bytes[i] & 0xF, base::HexCase::Upper));
  }
  return out;
}

}  // namespace keldorn::sql::testing
