// Lower-case hexadecimal text of bytes, two digits per byte, high nibble first: the
// form in which digests are shown, stored and compared.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace keldorn::mem {

std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace keldorn::mem
