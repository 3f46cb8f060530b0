// Hexadecimal text of bytes, the one codec every layer uses: two digits per byte, high
// nibble first, in the case the caller's format asks for (digests and JSON escapes are
// lower case, SQL's hex() and blob literals upper case). Pure functions, callable from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace keldorn::base {

enum class HexCase : std::uint8_t { Lower, Upper };

// The digit of a nibble (0 to 15).
constexpr char hex_digit(unsigned nibble, HexCase letters) {
  constexpr char kLower[] = "0123456789abcdef";
  constexpr char kUpper[] = "0123456789ABCDEF";
  return (letters == HexCase::Lower ? kLower : kUpper)[nibble & 0xF];
}

// The value of a hex digit of either case, or -1 for any other character.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits written to `out`, which has room for two per byte.
void write_hex(std::span<const std::uint8_t> bytes, HexCase letters, char* out);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters);
std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters);

}  // namespace keldorn::base
