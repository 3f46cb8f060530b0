// A fast 64-bit hash of a short byte string (a word, a term), read eight bytes at a
// time, for in-memory tables that hash every word of a text. Not stable across
// versions and not for anything stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keldorn::base {

inline std::uint64_t short_hash(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, bytes + i, 8);
    h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  if (i < size) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, bytes + i, size - i);
    h = (h ^ chunk) * 0xBF58476D1CE4E5B9ull;
  }
  h ^= h >> 29;
  h *= 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

}  // namespace keldorn::base
