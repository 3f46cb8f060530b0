// Shortest round-trip text of binary floats. One digit core (the shortest digit string
// that reads back to the same value, with its decimal exponent, for 32- and 64-bit
// floats) and a layout that decides where plain notation ends and the exponent form
// begins. JSON numbers built from reals use the default layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keldorn::sql {

struct ShortestDigits {
  // d1 d2 ... dn: no leading or trailing zeros; empty for zero.
  char digits[17];
  int count = 0;
  // |x| = d1.d2...dn x 10^exponent.
  int exponent = 0;
  bool negative = false;
};

// Finite values only.
ShortestDigits shortest_digits(double x);
ShortestDigits shortest_digits(float x);

struct RealLayout {
  // Plain notation for exponents in [min_plain_exponent, max_plain_exponent], the
  // exponent form ("1e16", "1.5e-7") outside.
  int min_plain_exponent = -5;
  int max_plain_exponent = 15;
  // "1e+16" rather than "1e16".
  bool plus_in_exponent = false;
  // Plain integral values end in ".0" ("100.0" rather than "100").
  bool integral_point_zero = true;
};

// Zero is "0.0" ("-0.0" with the sign bit) under the default layout ("0"/"-0" without
// the point-zero suffix).
std::string format_shortest(const ShortestDigits& d, const RealLayout& layout);

// The JSON text of a finite 64-bit float: "100.0", "1000000000000000.0", "1e16",
// "0.00001", "1e-6", "1.8446744073709552e19", "-0.0". Requires a finite value.
std::string format_real_shortest(double x);

// A JSON number text: the plain decimal of an integer, or the shortest text of a finite
// float (none for NaN and the infinities).
std::string json_number_from_i64(std::int64_t v);
std::optional<std::string> json_number_from_f64(double x);

}  // namespace keldorn::sql
