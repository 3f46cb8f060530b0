// The exact decimal number of the path language: an ASCII digit coefficient, the
// position of the decimal point and a display scale, with the limits of SQL NUMERIC
// (at most 131072 digits before the point, 16383 after). Parsing and the conversions
// report absence, never a message: the evaluator chooses the text. Zero is always the
// single digit 0, weight 0, not negative (its scale is kept). Pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldorn::json_path {

inline constexpr std::int64_t kMaxIntegerDigits = 131072;
inline constexpr std::int32_t kMaxScale = 16383;

struct Numeric {
  std::string digits = "0";  // most significant first; empty also stands for zero
  std::int64_t weight = 0;   // the value is 0.d1d2...dn x 10^weight
  std::int32_t scale = 0;    // fraction digits written by render_numeric at own scale
  bool negative = false;

  bool is_zero() const noexcept;
};

// Number text: ASCII white space around it, one sign, then a radix integer (0b, 0o,
// 0x) or decimal digits with fraction and exponent; single underscores between digits.
std::optional<Numeric> parse_numeric(std::string_view text);

// Leading zeros stripped; nothing when a nonzero value's weight exceeds the limit.
std::optional<Numeric> make_numeric(bool negative, std::string_view digits, std::int64_t weight,
                                    std::int32_t scale);

// Positional text with exactly `scale` fraction digits (cut, never rounded).
std::string render_numeric(const Numeric& n, std::int32_t scale);
inline std::string render_numeric(const Numeric& n) {
  return render_numeric(n, n.scale);
}

// Rounds half away from zero to `fraction_digits` (negative: left of the point). The
// display scale is left as it was.
void round_numeric(Numeric& n, std::int64_t fraction_digits);

// The text parsed and rendered at its own scale.
std::optional<std::string> normalize_numeric_text(std::string_view text);

// The value rounded to NUMERIC(precision, scale) and rendered at that scale; nothing
// when the arguments are out of range, the text is not a number or it does not fit.
std::optional<std::string> numeric_to_decimal(std::string_view text, std::int64_t precision,
                                              std::int64_t scale);

// Rounded (halves away from zero) to a signed 64-bit integer.
std::optional<std::int64_t> numeric_to_i64(std::string_view text);

// Correctly rounded, finite; a nonzero text that underflows to zero is refused. Decimal
// form, else a C99 hexadecimal floating form.
std::optional<double> numeric_text_to_f64(std::string_view text);

// Exact order of two values; the scale plays no part. Both must be parsed.
std::strong_ordering compare_numeric(const Numeric& a, const Numeric& b);

}  // namespace keldorn::json_path
