// Hex helpers for byte-exact encoding tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldorn::sql::testing {

// "04 81 01" -> {0x04, 0x81, 0x01}; spaces are ignored.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Holds the first digit of a pair, or -1 when none is waiting. A digit without a partner at the
  // end is dropped.
  int high = -1;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

// Writes two uppercase digits per byte with single spaces between, so {0x0E, 0x01} gives "0E 01"
// and an empty vector gives an empty string.
inline std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace keldorn::sql::testing
