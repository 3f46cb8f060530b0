#include "keldorn-mcp/server/tool/f32_number.h"

#include <cmath>
#include <optional>

#include "keldorn-sql/eval/real_literal.h"
#include "keldorn-sql/json/real_format.h"

namespace keldorn::mcp {

std::string f32_text(float value) {
  static constexpr sql::RealLayout kLayout{.min_plain_exponent = -6,
                                           .max_plain_exponent = 12,
                                           .plus_in_exponent = true,
                                           .integral_point_zero = true};
  return sql::format_shortest(sql::shortest_digits(value), kLayout);
}

sql::JsonTree f32_json(float value) {
  if (!std::isfinite(value)) return sql::JsonTree::null();
  return sql::JsonTree::number(f32_text(value));
}

float f32_from_number_text(std::string_view text) {
  // Through the nearest double first, integers too: rounding the decimal straight to a
  // float can differ where the double lands exactly between two floats.
  std::optional<double> wide = sql::parse_real_literal(text);
  return wide ? static_cast<float>(*wide) : NAN;
}

}  // namespace keldorn::mcp
