#include "keldorn-mem/hex.h"

#include <array>
#include <cstring>

namespace keldorn::mem {

namespace {

// Both digits of every byte value, so each byte is one two-byte copy: every digest the
// engine compares goes through here.
constexpr std::array<char, 512> kPairs = [] {
  constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 0xF];
  }
  return pairs;
}();

}  // namespace

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  std::string out(bytes.size() * 2, '\0');
  char* at = out.data();
  for (std::uint8_t b : bytes) {
    std::memcpy(at, kPairs.data() + 2 * b, 2);
    at += 2;
  }
  return out;
}

}  // namespace keldorn::mem
