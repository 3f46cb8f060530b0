// Exact arithmetic of the path language over number texts: each operand text is parsed
// into a Numeric, the digits are computed exactly as non-negative integers at a common
// scale, and the result is rendered back to positional text. Every result stays within
// the NUMERIC limits (131072 integer digits, 16383 fraction digits) or is an Overflow.
// Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "sql-json-path/numeric/numeric.h"

namespace keldorn::json_path {

enum class NumericError : std::uint8_t { Invalid, Overflow, DivisionByZero };

template <typename T>
using NumericResult = std::expected<T, NumericError>;

enum class NumericOp : std::uint8_t { Add, Sub, Mul, Div, Mod };

// a op b as positional text at the operation's result scale.
NumericResult<std::string> numeric_binary(NumericOp op, std::string_view a, std::string_view b);

// -a at a's own scale (zero stays unsigned).
NumericResult<std::string> numeric_negate(std::string_view a);

// The least integer not below (ceiling) or the greatest not above (floor).
NumericResult<std::string> numeric_ceil_floor(std::string_view a, bool ceiling);

// |a| at a's own scale.
NumericResult<std::string> numeric_abs(std::string_view a);

}  // namespace keldorn::json_path
