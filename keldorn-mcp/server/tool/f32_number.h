// The one conversion between 32-bit floats and JSON numbers that every tool uses, in
// results and in schemas alike. Out: the shortest digits that read back as the same
// float, plain between 1e-6 and 1e12 with integral values keeping ".0", else the
// exponent form with a signed exponent ("3.4028235e+38", "1e-7"); non-finite is null.
// In: any number text, integers included, goes to the nearest 64-bit float and then to
// the nearest 32-bit float; beyond the range is infinite and below it zero.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"

namespace keldorn::mcp {

// Requires a finite value.
std::string f32_text(float value);

// A JSON number, or null for NaN and the infinities.
sql::JsonTree f32_json(float value);

// `text` is the decimal text of a JSON number.
float f32_from_number_text(std::string_view text);

}  // namespace keldorn::mcp
