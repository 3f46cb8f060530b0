/*
 * Turns an interval text into months, days and microseconds in one pass from left to right. The
 * entry point trims the text and picks the duration or the word reader; both pair numbers with
 * units, map the units to one set of letters and add to the same kind of running sums. A minus
 * before the P or a closing "ago" flips the sums once, after the last field, and only then are
 * years folded into months. An overflow at any step ends the reading with an error, so partial
 * sums are not returned.
 */
#include "keldorn-sql/datetime/interval_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

std::unexpected<SqlError> refuse(std::string message) {
  return std::unexpected(SqlError::invalid_interval_literal(std::move(message)));
}

// Nearest integer with ties toward zero (2.5 gives 2, -2.5 gives -2).
std::int64_t nearest_ties_toward_zero(double x) {
  if (std::isnan(x)) return 0;
  // The bounds are tested before the cast because converting a double outside the 64-bit range is
  // undefined. The upper test includes 2^63, which does not fit, while -2^63 does.
  if (x >= 9223372036854775808.0) return kI64Max;
  if (x < -9223372036854775808.0) return kI64Min;
  const auto t = static_cast<std::int64_t>(x);
  const double rest = x - static_cast<double>(t);
  if (rest > 0.5) return t + 1;
  if (rest < -0.5) return t - 1;
  return t;
}

std::int32_t clamp_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(kI32Max)) return static_cast<std::int32_t>(kI32Max);
  if (x <= static_cast<double>(kI32Min)) return static_cast<std::int32_t>(kI32Min);
  return static_cast<std::int32_t>(x);
}

// The four running sums of a reading; false from any step means an overflow.
struct Accumulators {
  std::int32_t years = 0;
  std::int32_t months = 0;
  std::int32_t days = 0;
  std::int64_t micros = 0;

  static bool fits_i32(std::int64_t v) { return v >= kI32Min && v <= kI32Max; }

  // The overflow builtin stores the wrapped sum even when it reports an overflow, so after a false
  // the accumulators must be dropped, as both readers do.
  bool add_micros(std::int64_t v) { return !__builtin_add_overflow(micros, v, &micros); }

  // i whole units of `unit_micros` plus the fraction spread at that size.
  bool add_timed(std::int64_t i, double f, std::int64_t unit_micros) {
    // 1.5 hours is 3,600,000,000 for the whole part plus 1,800,000,000 for the fraction. The whole
    // part stays in integers, so large counts lose no digits in a double.
    std::int64_t whole = 0;
    if (__builtin_mul_overflow(i, unit_micros, &whole)) return false;
    std::int64_t part = 0;
    if (__builtin_add_overflow(whole, nearest_ties_toward_zero(f * unit_micros), &part)) {
      return false;
    }
    return add_micros(part);
  }

  // Adds a fractional day count as whole days plus microseconds. A quarter of a month arrives as
  // 7.5 and adds 7 days and 43,200,000,000 microseconds; -7.5 truncates to -7, so both parts keep
  // the sign.
  bool spill_days(double x) {
    const std::int32_t d = clamp_i32(std::trunc(x));
    if (__builtin_add_overflow(days, d, &days)) return false;
    return add_micros(nearest_ties_toward_zero((x - d) * 86'400'000'000.0));
  }

  // Adds i whole units and the signed fraction f of one more. Letters without a case count as
  // microseconds, so callers must refuse unknown units before they get here.
  bool apply(char unit, std::int64_t i, double f) {
    switch (unit) {
      case 'y': {
        if (!fits_i32(i)) return false;
        if (__builtin_add_overflow(years, static_cast<std::int32_t>(i), &years)) return false;
        // A fraction of a year is rounded to whole months and does not reach the days: 1.3 years
        // adds 1 year and, from 3.6, 4 months.
        return !__builtin_add_overflow(months, clamp_i32(std::nearbyint(f * 12)), &months);
      }
      case 'n': {  // month
        if (!fits_i32(i)) return false;
        if (__builtin_add_overflow(months, static_cast<std::int32_t>(i), &months)) return false;
        return spill_days(f * 30);
      }
      case 'w': {
        // The first test keeps i * 7 within 64 bits, so that the second can judge the product.
        if (!fits_i32(i) || !fits_i32(i * 7)) return false;
        if (__builtin_add_overflow(days, static_cast<std::int32_t>(i * 7), &days)) return false;
        return spill_days(f * 7);
      }
      case 'd': {
        if (!fits_i32(i)) return false;
        if (__builtin_add_overflow(days, static_cast<std::int32_t>(i), &days)) return false;
        return spill_days(f);
      }
      case 'h':
        return add_timed(i, f, 3'600'000'000);
      case 'm':
        return add_timed(i, f, 60'000'000);
      case 's':
        return add_timed(i, f, 1'000'000);
      case 'l':  // millisecond
        return add_timed(i, f, 1'000);
      default:  // microsecond
        return add_timed(i, f, 1);
    }
  }

  // The minimum of a signed type has no positive counterpart, so negating it would overflow. All
  // fields are tested before one is changed.
  bool negate() {
    if (years == kI32Min || months == kI32Min || days == kI32Min || micros == kI64Min) {
      return false;
    }
    years = -years;
    months = -months;
    days = -days;
    micros = -micros;
    return true;
  }

  // Years and months are summed apart while reading and meet only here, in 64 bits: 178,956,971
  // years fit their own field but make 2,147,483,652 months, which is refused unless negative
  // months bring it back into range.
  std::optional<Interval> finish() const {
    std::int64_t total = static_cast<std::int64_t>(years) * 12 + months;
    if (!fits_i32(total)) return std::nullopt;
    return Interval{static_cast<std::int32_t>(total), days, micros};
  }
};

SqlResult<Interval> parse_iso(std::string_view body, bool negative) {
  Accumulators acc;
  auto out_of_range = [&] { return refuse(fmt::format("field value out of range: {}", body)); };
  bool in_time = false;
  std::string number;
  for (char c : body) {
    if (c == '-' || c == '.' || base::is_ascii_digit(c)) {
      number.push_back(c);
      continue;
    }
    if (c == 'T') {
      in_time = true;
      continue;
    }
    if (number.empty()) return refuse(fmt::format("expected number before '{}'", c));
    auto parsed = parse_interval_number(number);
    if (!parsed) return std::unexpected(parsed.error());
    number.clear();
    char unit = 0;
    if (!in_time) {
      // M is a month before the T and a minute after it, so 1MT1M gives 1 month and 60,000,000
      // microseconds. Lower-case letters do not match.
      unit = c == 'Y' ? 'y' : c == 'M' ? 'n' : c == 'W' ? 'w' : c == 'D' ? 'd' : 0;
    } else {
      unit = c == 'H' ? 'h' : c == 'M' ? 'm' : c == 'S' ? 's' : 0;
    }
    if (unit == 0) {
      return refuse(fmt::format("unknown unit '{}' (in_time={})", c, in_time ? "true" : "false"));
    }
    if (!acc.apply(unit, parsed->first, parsed->second)) return out_of_range();
  }
  if (!number.empty()) return refuse(fmt::format("trailing number without unit: {}", number));
  if (negative && !acc.negate()) return out_of_range();
  auto result = acc.finish();
  if (!result) return out_of_range();
  return *result;
}

// The unit letter of a word, or 0.
char word_unit(std::string_view w) {
  struct Entry {
    std::string_view word;
    char unit;
  };
  static constexpr Entry kUnits[] = {
      {"y", 'y'},       {"yr", 'y'},          {"yrs", 'y'},
      {"year", 'y'},    {"years", 'y'},       {"mon", 'n'},
      {"mons", 'n'},    {"month", 'n'},       {"months", 'n'},
      {"w", 'w'},       {"week", 'w'},        {"weeks", 'w'},
      {"d", 'd'},       {"day", 'd'},         {"days", 'd'},
      {"h", 'h'},       {"hr", 'h'},          {"hrs", 'h'},
      {"hour", 'h'},    {"hours", 'h'},       {"m", 'm'},
      {"min", 'm'},     {"mins", 'm'},        {"minute", 'm'},
      {"minutes", 'm'}, {"s", 's'},           {"sec", 's'},
      {"secs", 's'},    {"second", 's'},      {"seconds", 's'},
      {"ms", 'l'},      {"millisecond", 'l'}, {"milliseconds", 'l'},
      {"us", 'u'},      {"microsecond", 'u'}, {"microseconds", 'u'},
  };
  // The comparison is exact, so the caller lower-cases the text first. A lone m is a minute; a
  // month needs at least mon.
  for (const Entry& e : kUnits) {
    if (e.word == w) return e.unit;
  }
  return 0;
}

std::optional<std::int64_t> read_i64(std::string_view digits) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// "[+-]H:M[:S[.f]]" as signed microseconds.
SqlResult<std::int64_t> time_word(std::string_view word) {
  auto invalid = [&] { return refuse(fmt::format("invalid time field: {}", word)); };
  auto out_of_range = [&] { return refuse(fmt::format("field value out of range: {}", word)); };
  std::string_view rest = word;
  bool negative = false;
  // The sign is set aside and applied to the finished total, so in -01:30 it covers the minutes
  // too, giving -5,400,000,000.
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = rest.find(':', start);
    parts.push_back(rest.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 2 || parts.size() > 3) return invalid();
  std::string_view seconds_text;
  std::string_view fraction;
  const bool has_seconds = parts.size() == 3;
  if (has_seconds) {
    seconds_text = parts[2];
    if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
      fraction = seconds_text.substr(dot + 1);
      seconds_text = seconds_text.substr(0, dot);
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view p = i == 2 ? seconds_text : parts[i];
    if (!base::is_ascii_digits(p)) return invalid();
  }
  if (!fraction.empty() && !base::is_ascii_digits(fraction)) return invalid();
  auto hours = read_i64(parts[0]);
  auto minutes = read_i64(parts[1]);
  auto seconds = has_seconds ? read_i64(seconds_text) : std::optional<std::int64_t>(0);
  // Hours have no limit of their own and are bounded only by the checked multiplication below. A
  // second of 60 is accepted and adds a full minute.
  if (!hours || !minutes || !seconds || *minutes > 59 || *seconds > 60) return out_of_range();
  std::int64_t fraction_micros = 0;
  if (!fraction.empty()) {
    const std::string decimal = fmt::format("0.{}", fraction);
    // Rounding can yield 1,000,000, as for .9999999; adding it to the total carries it into the
    // next second.
    fraction_micros =
        static_cast<std::int64_t>(std::nearbyint(std::strtod(decimal.c_str(), nullptr) * 1e6));
  }
  std::int64_t hour_micros = 0;
  std::int64_t total = 0;
  const std::int64_t small = *minutes * 60'000'000 + *seconds * 1'000'000 + fraction_micros;
  if (__builtin_mul_overflow(*hours, std::int64_t{3'600'000'000}, &hour_micros) ||
      __builtin_add_overflow(hour_micros, small, &total)) {
    return out_of_range();
  }
  return negative ? -total : total;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The words are views into text, so its storage must outlive them.
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t space = parser::unicode_space_at(text, pos);
    if (space > 0) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
      pos += space;
      continue;
    }
    if (start == std::string_view::npos) start = pos;
    ++pos;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

SqlResult<Interval> parse_words(std::string_view trimmed) {
  // text and the words cut from it are views into lowered, which must therefore live until the
  // return. Error messages built from them show the lower-case form.
  std::string lowered = base::ascii_lower(trimmed);
  std::string_view text = lowered;
  if (text.starts_with('@')) text = parser::trim_unicode(text.substr(1));
  bool negative = false;
  // The closing word reverses each field, not just the first: "1 day -02:00 ago" gives -1 day and
  // +7,200,000,000 microseconds.
  if (text.size() >= 4 && text.ends_with(" ago")) {
    text = parser::trim_unicode(text.substr(0, text.size() - 4));
    negative = true;
  }
  auto out_of_range = [&] { return refuse(fmt::format("field value out of range: {}", text)); };
  Accumulators acc;
  const std::vector<std::string_view> words = words_of(text);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.find(':') != std::string_view::npos) {
      auto micros = time_word(word);
      if (!micros) return std::unexpected(micros.error());
      if (!acc.add_micros(*micros)) return out_of_range();
      continue;
    }
    auto number = parse_interval_number(word);
    if (!number) return std::unexpected(number.error());
    if (i + 1 == words.size()) return refuse(fmt::format("missing unit after '{}'", word));
    // Steps past the unit, so the loop goes on at the next number. Dropping commas lets "1 day, 2
    // hours" read. Number and unit must be separate words: "1day" already failed above as a
    // number.
    std::string_view unit_word = words[++i];
    while (unit_word.ends_with(',')) unit_word.remove_suffix(1);
    const char unit = word_unit(unit_word);
    if (unit == 0) return refuse(fmt::format("unknown unit: {}", unit_word));
    if (!acc.apply(unit, number->first, number->second)) return out_of_range();
  }
  if (negative && !acc.negate()) return out_of_range();
  auto result = acc.finish();
  if (!result) return out_of_range();
  return *result;
}

}  // namespace

// Splits at the first point and reads the two sides separately, so a large integer part is not
// rounded in a double. One side may be missing but not both: "5." is (5, 0.0), while a lone point
// is refused, as is an exponent.
SqlResult<std::pair<std::int64_t, double>> parse_interval_number(std::string_view text) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest[0] == '-';
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  std::string_view integer = rest;
  std::string_view fraction;
  bool has_point = false;
  if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos) {
    integer = rest.substr(0, dot);
    fraction = rest.substr(dot + 1);
    has_point = true;
  }
  if ((integer.empty() && fraction.empty()) ||
      (!integer.empty() && !base::is_ascii_digits(integer)) ||
      (!fraction.empty() && !base::is_ascii_digits(fraction))) {
    return refuse(fmt::format("invalid number: {}", text));
  }
  std::int64_t whole = 0;
  if (!integer.empty()) {
    // The minus goes in before the conversion so that -9223372036854775808 can be read. A plus is
    // left out because std::from_chars does not accept it.
    const std::string signed_digits = fmt::format("{}{}", negative ? "-" : "", integer);
    auto v = read_i64(signed_digits);
    if (!v) return refuse(fmt::format("field value out of range: {}", text));
    whole = *v;
  }
  double part = 0.0;
  if (has_point && !fraction.empty()) {
    const std::string decimal = fmt::format("0.{}", fraction);
    part = std::strtod(decimal.c_str(), nullptr);
    // For "-0.5" the integer part is a plain 0, so only the fraction carries the sign.
    if (negative) part = -part;
  }
  return std::pair{whole, part};
}

SqlResult<Interval> parse_interval_literal(std::string_view text) {
  const std::string_view t = parser::trim_unicode(text);
  if (t.empty()) return refuse("empty interval");
  // The test is case-sensitive: a text starting with a lower-case p goes to the word reader and is
  // refused there.
  if (t[0] == 'P') return parse_iso(t.substr(1), false);
  if (t.size() > 1 && t.starts_with("-P")) return parse_iso(t.substr(2), true);
  return parse_words(t);
}

}  // namespace keldorn::sql
