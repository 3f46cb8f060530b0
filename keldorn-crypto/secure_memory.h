// Wiping and comparing secrets. The compare looks at every byte whatever the contents,
// so its running time says nothing about where two MACs first differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace keldorn::crypto {

// Overwrites the bytes with zeros in a way the compiler may not drop.
void secure_wipe(void* data, std::size_t size);
inline void secure_wipe(std::span<std::uint8_t> bytes) {
  secure_wipe(bytes.data(), bytes.size());
}

// True when both spans have the same length and the same bytes. Inputs of unequal
// length compare unequal; the bytes of the shorter length are still all examined.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace keldorn::crypto
