#include "lorix-ann/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace keldorn::lorix_ann {

namespace {

template <typename F>
bool special_text(F value, std::string& out) {
  if (std::isnan(value)) {
    out = "NaN";
    return true;
  }
  if (std::isinf(value)) {
    out = value < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

// The shortest round-trip digits come from the scientific form; they are then written
// out in plain notation, padded with zeros, so 1e30 prints as 1 followed by 30 zeros
// rather than as the float's exact binary expansion.
template <typename F>
std::string plain(F value) {
  std::string out;
  if (special_text(value, out)) return out;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string text(buf, res.ptr);
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  const int exponent = std::stoi(text.substr(e + 1));
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  // digits = d0 d1 d2 ..., the value is d0.d1d2... x 10^exponent.
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return negative ? "-" + out : out;
}

}  // namespace

std::string plain_number(float value) {
  return plain(value);
}
std::string plain_number(double value) {
  return plain(value);
}

std::string exponent_number(double value) {
  std::string out;
  if (special_text(value, out)) return out;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  const auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  const auto first_digit = exponent.find_first_not_of('0');
  exponent = first_digit == std::string::npos ? "0" : exponent.substr(first_digit);
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

}  // namespace keldorn::lorix_ann
