// Unsigned LEB128, the variable-length number of the engine's scratch formats (sorted
// runs of index entries, held posting lists): seven bits a byte, low bits first, the
// high bit set on every byte but the last. Writers only; each reader checks its bounds
// the way its format needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldorn::base {

// A number below 2^32 takes at most this many bytes.
inline constexpr std::size_t kMaxLeb128Bytes32 = 5;

// Writes `n` at `out`, which has room for it; answers the bytes written.
inline std::size_t put_leb128(std::uint8_t* out, std::uint64_t n) {
  std::size_t at = 0;
  for (; n >= 0x80; n >>= 7) out[at++] = static_cast<std::uint8_t>(n | 0x80);
  out[at++] = static_cast<std::uint8_t>(n);
  return at;
}

}  // namespace keldorn::base
