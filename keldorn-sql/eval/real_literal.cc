/*
 * Converts a complete text to a double or float, accepting a sign, infinity and NaN words in any
 * ASCII case, and decimal numbers. The sign is taken off first and applied last, so the steps
 * between see only a magnitude. Numbers out of range saturate to infinity or zero; malformed text
 * gives nullopt.
 */
#include "keldorn-sql/eval/real_literal.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

namespace {

// The literal's shape without its sign; from_chars alone would also take "nan(...)"
// and a second sign.
bool well_formed_mantissa(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point count together, so `5.` and `.5` pass but `.` does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && base::is_ascii_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// Whether an out-of-range literal is too large (else too small): the decimal exponent
// of its first significant digit, saturated.
bool overflows(std::string_view s) {
  // `123.4e400` gives 2 + 400, too large; `0.001e-400` gives -3 - 400, too small.
  std::int64_t position = 0;  // of the first non-zero digit, relative to the point
  bool seen_point = false, found = false;
  std::size_t i = 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      seen_point = true;
    } else if (!found) {
      if (s[i] != '0') {
        found = true;
        if (seen_point) --position;
      } else if (seen_point) {
        --position;
      }
    } else if (!seen_point) {
      ++position;
    }
  }
  std::int64_t exponent = 0;
  if (i < s.size()) {
    ++i;
    bool negative = false;
    // Reading s[i] is in bounds because well_formed_mantissa has already required a digit after
    // the `e`.
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    for (; i < s.size(); ++i) {
      // Capping at each digit keeps a very long exponent from overflowing the integer.
      exponent = std::min<std::int64_t>(exponent * 10 + (s[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

template <typename T>
std::optional<T> parse_literal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  T value{};
  if (base::ascii_iequals(text, "inf") || base::ascii_iequals(text, "infinity")) {
    value = std::numeric_limits<T>::infinity();
  } else if (base::ascii_iequals(text, "nan")) {
    value = std::numeric_limits<T>::quiet_NaN();
  } else {
    if (!well_formed_mantissa(text)) return std::nullopt;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
      // from_chars leaves `value` unmodified on a range error, so it must be set here.
      value = overflows(text) ? std::numeric_limits<T>::infinity() : T{0};
    } else if (error != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  // Negating last keeps the sign of zero: `-0` gives -0.0.
  return negative ? -value : value;
}

}  // namespace

std::optional<double> parse_real_literal(std::string_view text) {
  return parse_literal<double>(text);
}

// Parsed directly as float, since going through double could round twice.
std::optional<float> parse_float_literal(std::string_view text) {
  return parse_literal<float>(text);
}

}  // namespace keldorn::sql
