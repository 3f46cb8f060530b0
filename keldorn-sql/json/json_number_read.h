// A JSON number's decimal text read as a binary number for a typed SQL place: a signed
// 64-bit integer (an optional sign and digits that fit; no fraction or exponent), or a
// finite 64-bit float (correctly rounded; underflow reads as zero, overflow refuses).
// Absent when the text does not read that way. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keldorn::sql {

std::optional<std::int64_t> json_number_as_integer(std::string_view text);
std::optional<double> json_number_as_real(std::string_view text);

}  // namespace keldorn::sql
