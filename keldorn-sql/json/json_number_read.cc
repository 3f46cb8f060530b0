/*
 * Turns a number's text into a binary value by handing integers to read_path_index and reals to
 * jsonb_number.
 */
#include "keldorn-sql/json/json_number_read.h"

#include <bit>

#include "keldorn-sql/json/json_path_args.h"
#include "keldorn-sql/json/jsonb_encoder.h"

namespace keldorn::sql {

std::optional<std::int64_t> json_number_as_integer(std::string_view text) {
  std::int64_t out = 0;
  if (!read_path_index(text, out)) return std::nullopt;
  return out;
}

std::optional<double> json_number_as_real(std::string_view text) {
  auto number = jsonb_number(text);
  if (!number) return std::nullopt;
  // The bits then hold a 64-bit integer, which needs a numeric conversion; large values round to
  // the nearest double.
  if (number->type == JsonbNodeType::Integer) {
    return static_cast<double>(std::bit_cast<std::int64_t>(number->bits));
  }
  return std::bit_cast<double>(number->bits);
}

}  // namespace keldorn::sql
