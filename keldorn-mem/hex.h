// Lower-case hexadecimal text of bytes, two digits per byte, high nibble first: the
// form in which digests are shown, stored and compared.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace keldorn::mem {

std::string lower_hex(std::span<const std::uint8_t> bytes);
// The same digits written to `out`, which has room for two per byte.
void lower_hex_into(std::span<const std::uint8_t> bytes, char* out);

}  // namespace keldorn::mem
