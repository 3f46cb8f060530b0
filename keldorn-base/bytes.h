// Little-endian integer reads and writes at fixed offsets of on-disk buffers. The
// callers check the bounds; these only move bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace keldorn::base {

template <typename T>
inline T load_le(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

template <typename T>
inline void store_le(std::uint8_t* p, T v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace keldorn::base
