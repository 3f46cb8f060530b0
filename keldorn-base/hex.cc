#include "keldorn-base/hex.h"

namespace keldorn::base {

void append_hex(std::string& out, std::span<const std::uint8_t> bytes, HexCase letters) {
  const std::size_t at = out.size();
  out.resize(at + bytes.size() * 2);
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = hex_digit(b >> 4, letters);
    *p++ = hex_digit(b & 0xF, letters);
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes, HexCase letters) {
  std::string out;
  append_hex(out, bytes, letters);
  return out;
}

}  // namespace keldorn::base
