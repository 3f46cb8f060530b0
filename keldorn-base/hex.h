// Hexadecimal text of bytes, the one codec every layer uses: two digits per byte, high
// nibble first, in the case the caller's format asks for (digests and JSON escapes are
// lower case, SQL's hex() and blob literals upper case). Pure functions, callable from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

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

// Whether every character of `text` is a hex digit of `letters`'s case (digits
// included, the other case's letters not): for texts a format fixes to one case, such
// as the lower-case digests of a manifest. An empty text is.
constexpr bool is_hex_text(std::string_view text, HexCase letters) {
  for (const char c : text) {
    const int value = hex_value(c);
    if (value < 0 || (value >= 10 && c != hex_digit(static_cast<unsigned>(value), letters))) {
      return false;
    }
  }
  return true;
}

// The digits written to `out`, which has room for two per byte.
void write_hex(std::span<const std::uint8_t> bytes, HexCase letters, char* out);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters);
std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters);

}  // namespace keldorn::base
