/*
 * Reduces a time zone value to a TimezoneSetting: local, default, a name, or whole seconds as
 * int32. convert_time_zone_value picks the case by the kind of expression and passes number
 * literals, signed or not, to parse_numeric_offset. That function multiplies hours by 3600 on
 * decimal digit strings and moves the decimal point afterwards, so no floating-point rounding
 * enters. Apart from a numeric zero, which returns early, an offset must fit int32 and be accepted
 * by fixed_offset_zone.
 */
#include "keldorn-sql/parser/convert_time_zone.h"

#include <charconv>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/fixed_offset_zone.h"
#include "keldorn-sql/parser/convert_expr.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/renderer.h"

namespace keldorn::sql {

namespace {

namespace p = parser;

// The decimal digit string times 3600.
std::string times_3600(const std::string& digits) {
  // Four extra places are enough because 3600 has four digits. For "55" the last 5 gives 18000,
  // writing 0 and carrying 1800; the next gives 19800, writing 0 and carrying 1980, which the
  // second loop spells out to make 198000.
  std::string out(digits.size() + 4, '0');
  unsigned carry = 0;
  std::size_t pos = out.size();
  for (std::size_t i = digits.size(); i-- > 0;) {
    unsigned v = static_cast<unsigned>(digits[i] - '0') * 3600 + carry;
    out[--pos] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    out[--pos] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  std::size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

}  // namespace

SqlResult<TimezoneSetting> parse_numeric_offset(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected(
        SqlError::invalid_timezone(fmt::format("{}: invalid numeric offset", text)));
  };
  auto out_of_range = [&] {
    return std::unexpected(
        SqlError::invalid_timezone(fmt::format("{}: numeric offset is out of range", text)));
  };
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::int64_t exponent = 0;
  if (auto e = rest.find_first_of("eE"); e != std::string_view::npos) {
    std::string_view exp = rest.substr(e + 1);
    rest = rest.substr(0, e);
    bool exp_negative = false;
    if (!exp.empty() && (exp.front() == '+' || exp.front() == '-')) {
      exp_negative = exp.front() == '-';
      exp.remove_prefix(1);
    }
    if (!base::is_ascii_digits(exp)) return invalid();
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(exp.data(), exp.data() + exp.size(), magnitude);
    if (ec != std::errc() || end != exp.data() + exp.size()) return invalid();
    // A negative exponent may reach 2^63, one more than a positive one; subtracting it from zero
    // in unsigned arithmetic then yields INT64_MIN without signed overflow.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + (exp_negative ? 1 : 0)) {
      return invalid();
    }
    exponent = exp_negative ? static_cast<std::int64_t>(0 - magnitude)
                            : static_cast<std::int64_t>(magnitude);
  }
  std::string_view integer = rest, fraction;
  if (auto dot = rest.find('.'); dot != std::string_view::npos) {
    integer = rest.substr(0, dot);
    fraction = rest.substr(dot + 1);
  }
  // One side of the point may be empty, so "5." and ".5" pass and "." fails. A second point lands
  // in fraction and fails the digit test.
  if ((integer.empty() && fraction.empty()) ||
      (!integer.empty() && !base::is_ascii_digits(integer)) ||
      (!fraction.empty() && !base::is_ascii_digits(fraction))) {
    return invalid();
  }
  std::string digits = std::string(integer) + std::string(fraction);
  // Zero is settled before the exponent is used, so "0e99" is 0 and not out of range.
  if (digits.find_first_not_of('0') == std::string::npos) {
    return TimezoneSetting{TimezoneSetting::OffsetSeconds{0}};
  }
  std::string product = times_3600(digits);
  // places is how many trailing digits of product lie below one second: "5.5" has product 198000
  // and places 1, giving 19800, and "1e1" has 3600 and -1, giving 36000. The 128-bit type keeps
  // the subtraction from overflowing when exponent is near INT64_MIN.
  __int128 places = static_cast<__int128>(fraction.size()) - exponent;
  if (places <= 0) {
    // Tested before appending, so a huge exponent cannot demand a huge string; INT32_MAX has ten
    // digits.
    if (static_cast<__int128>(product.size()) - places > 10) return out_of_range();
    product.append(static_cast<std::size_t>(-places), '0');
  } else if (places >= static_cast<__int128>(product.size())) {
    product = "0";
  } else {
    // Cutting digits before the sign is applied truncates toward zero: "-0.0005" is -1.8 seconds
    // and becomes -1.
    product.resize(product.size() - static_cast<std::size_t>(places));
  }
  if (product.size() > 10) return out_of_range();
  std::int64_t seconds = std::stoll(product);
  if (negative) seconds = -seconds;
  if (seconds > INT32_MAX || seconds < INT32_MIN) return out_of_range();
  TRY(fixed_offset_zone(seconds));
  return TimezoneSetting{TimezoneSetting::OffsetSeconds{static_cast<std::int32_t>(seconds)}};
}

SqlResult<TimezoneSetting> convert_time_zone_value(const parser::Expr& value) {
  if (const auto* id = std::get_if<p::Identifier>(&value.node)) {
    if (ascii_iequals(id->ident.value, "local")) return TimezoneSetting{TimezoneSetting::Local{}};
    if (ascii_iequals(id->ident.value, "default"))
      return TimezoneSetting{TimezoneSetting::Default{}};
    return TimezoneSetting{TimezoneSetting::Named{id->ident.value}};
  }
  if (const auto* literal = std::get_if<p::Literal>(&value.node)) {
    if (literal->kind == p::LiteralKind::Number) return parse_numeric_offset(literal->text);
    // A quoted 'local' or 'default' becomes a zone name, unlike the bare words above.
    if (literal->kind == p::LiteralKind::String) {
      return TimezoneSetting{TimezoneSetting::Named{literal->text}};
    }
    return TimezoneSetting{TimezoneSetting::Named{p::render(*literal)}};
  }
  if (const auto* interval = p::node_if<p::Interval>(value)) {
    ASSIGN_OR_RETURN(auto converted, convert_interval(*interval));
    const auto* literal = converted.get_if<Expr::Literal>();
    if (!literal || literal->value.tag() != ValueTag::Interval) {
      return std::unexpected(SqlError::invalid_timezone("time zone interval is out of range"));
    }
    Interval iv = literal->value.as_interval();
    if (iv.months != 0 || iv.days != 0) {
      return std::unexpected(
          SqlError::invalid_timezone("time zone intervals cannot contain months or days"));
    }
    // Integer division drops a fraction of a second toward zero.
    std::int64_t seconds = iv.micros / 1000000;
    if (seconds > INT32_MAX || seconds < INT32_MIN) {
      return std::unexpected(SqlError::invalid_timezone("time zone interval is out of range"));
    }
    TRY(fixed_offset_zone(seconds));
    return TimezoneSetting{TimezoneSetting::OffsetSeconds{static_cast<std::int32_t>(seconds)}};
  }
  if (const auto* unary = std::get_if<p::UnaryOp>(&value.node)) {
    const auto* number = std::get_if<p::Literal>(&unary->expr->node);
    if (number && number->kind == p::LiteralKind::Number) {
      if (unary->op == "+") return parse_numeric_offset(number->text);
      // The sign is put back in front of the digits, so -8 is read as the text "-8" and gives
      // -28800 seconds.
      if (unary->op == "-") return parse_numeric_offset("-" + number->text);
      return refuse_parse(
          fmt::format("SET TIME ZONE expects a signed numeric offset, got: {}", number->text));
    }
    return refuse_parse(fmt::format("SET TIME ZONE expects a numeric offset after {}, got: {}",
                                    unary->op, p::render(*unary->expr)));
  }
  return refuse_parse(fmt::format(
      "SET TIME ZONE expects DEFAULT, LOCAL, a string literal, or an identifier, got: {}",
      p::render(value)));
}

}  // namespace keldorn::sql
