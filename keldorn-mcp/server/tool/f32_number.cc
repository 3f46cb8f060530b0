#include "keldorn-mcp/server/tool/f32_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>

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
  const char* first = text.data();
  const char* last = text.data() + text.size();
  std::int64_t signed_value = 0;
  if (auto [end, ec] = std::from_chars(first, last, signed_value);
      ec == std::errc() && end == last) {
    return static_cast<float>(signed_value);
  }
  std::uint64_t unsigned_value = 0;
  if (auto [end, ec] = std::from_chars(first, last, unsigned_value);
      ec == std::errc() && end == last) {
    return static_cast<float>(unsigned_value);
  }
  double wide = 0;
  auto [end, ec] = std::from_chars(first, last, wide);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset on overflow and underflow; the sign and the
    // magnitude of the exponent tell which.
    bool negative = text.starts_with('-');
    std::string_view digits = text;
    std::size_t e = digits.find_first_of("eE");
    bool tiny = e != std::string_view::npos && digits.substr(e + 1).starts_with('-');
    float magnitude = tiny ? 0.0f : INFINITY;
    return negative ? -magnitude : magnitude;
  }
  if (ec != std::errc() || end != last) return NAN;
  return static_cast<float>(wide);
}

}  // namespace keldorn::mcp
