// The REAL literal of casts and vector texts: an optional sign, then a decimal mantissa
// (at least one digit, an optional point) with an optional exponent, or inf, infinity
// or nan in any letter case. No blanks, separators or hexadecimal. Correctly rounded;
// a too-large exponent gives infinity and a too-small one zero.
#pragma once

#include <optional>
#include <string_view>

namespace keldorn::sql {

std::optional<double> parse_real_literal(std::string_view text);
std::optional<float> parse_float_literal(std::string_view text);

}  // namespace keldorn::sql
