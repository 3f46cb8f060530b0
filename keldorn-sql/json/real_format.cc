/*
 * Turns floats into text in two stages: digits_of extracts sign, digits and decimal exponent, and
 * format_shortest lays them out as plain or exponent notation. The JSON helpers at the end use
 * this with the default layout.
 */
#include "keldorn-sql/json/real_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace keldorn::sql {
namespace {

// std::to_chars in scientific form gives the shortest round-trip digits as
// "d.ddde±XX"; they are taken apart here.
template <typename Float>
ShortestDigits digits_of(Float x) {
  // Stays templated so that a float reaches to_chars as a float: 0.1f yields the single digit 1,
  // where widening it to double first would yield many more.
  ShortestDigits d;
  d.negative = std::signbit(x);
  // The sign is already recorded, so -0.0 keeps it; a count of 0 is what format_shortest
  // recognises as zero.
  if (x == 0) return d;
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') ++p;
  const char* end = r.ptr;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  ++p;  // 'e'
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
  d.exponent = exponent;
  return d;
}

}  // namespace

ShortestDigits shortest_digits(double x) {
  return digits_of(x);
}
ShortestDigits shortest_digits(float x) {
  return digits_of(x);
}

std::string format_shortest(const ShortestDigits& d, const RealLayout& layout) {
  std::string out;
  out.reserve(32);
  if (d.negative) out.push_back('-');
  if (d.count == 0) {
    out.push_back('0');
    if (layout.integral_point_zero) out.append(".0");
    return out;
  }
  const int n = d.count;
  const int k = d.exponent;
  // Under the default layout 1e15 is still plain, while 1e16 and 1e-6 take the exponent form.
  if (k < layout.min_plain_exponent || k > layout.max_plain_exponent) {
    out.push_back(d.digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d.digits + 1, static_cast<std::size_t>(n - 1));
    }
    out.push_back('e');
    if (k >= 0 && layout.plus_in_exponent) out.push_back('+');
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, k);
    out.append(buf, r.ptr);
  } else if (k >= n - 1) {
    // All digits lie before the point. For 100 the digits are "1" with k = 2, so two zeros are
    // added.
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(k - n + 1), '0');
    if (layout.integral_point_zero) out.append(".0");
  } else if (k >= 0) {
    // The point falls inside the digits: 12.5 has "125" with k = 1, so k + 1 = 2 digits come
    // before it.
    out.append(d.digits, static_cast<std::size_t>(k + 1));
    out.push_back('.');
    out.append(d.digits + k + 1, static_cast<std::size_t>(n - k - 1));
  } else {
    // For 0.00001, k = -5 puts four zeros between the point and the digit.
    out.append("0.");
    out.append(static_cast<std::size_t>(-k - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  }
  return out;
}

std::string format_real_shortest(double x) {
  return format_shortest(shortest_digits(x), {});
}

std::string json_number_from_i64(std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::optional<std::string> json_number_from_f64(double x) {
  // NaN and the infinities have no JSON number form, and shortest_digits requires a finite value.
  if (!std::isfinite(x)) return std::nullopt;
  return format_real_shortest(x);
}

}  // namespace keldorn::sql
