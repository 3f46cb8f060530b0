/*
 * Matches a text against a small strftime-like pattern and collects the fields it names.
 * match_field_pattern walks the pattern while a FieldReader keeps the position in the text, which
 * only moves forward. The first mismatch ends the match with a reason string; success requires the
 * whole text to be used. Days are limited to 1..31 without regard to the month, which is left to
 * the caller.
 */
#include "keldorn-sql/datetime/field_pattern.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-base/ascii.h"

namespace keldorn::sql {

namespace {

// Holds a view, so the text must outlive the reader. peek gives '\0' at the end, which lets
// callers test the next character without a length check; advance does no check of its own.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() { ++pos_; }
  void skip_spaces() {
    while (!at_end() && base::is_ascii_space_no_vtab(text_[pos_])) ++pos_;
  }

  // Up to `max` digits, at least one.
  std::expected<std::int64_t, std::string> digits(std::size_t max, std::string_view what) {
    std::int64_t value = 0;
    std::size_t count = 0;
    while (count < max && !at_end() && base::is_ascii_digit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++count;
    }
    if (count == 0) {
      if (at_end()) return std::unexpected(fmt::format("premature end of input at {}", what));
      return std::unexpected(fmt::format("expected digits for {} at byte {}", what, pos_ + 1));
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Skips leading spaces, so "2024- 5- 1" reads like "2024-05-01". At most two digits are taken; a
// third stays in the text and has to satisfy the rest of the pattern.
std::expected<std::uint32_t, std::string> small_field(FieldReader& in, std::string_view what,
                                                      std::int64_t low, std::int64_t high) {
  in.skip_spaces();
  auto value = in.digits(2, what);
  if (!value) return std::unexpected(value.error());
  if (*value < low || *value > high) {
    return std::unexpected(fmt::format("{} {} is out of range {}..{}", what, *value, low, high));
  }
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

std::int64_t fraction_micros(std::uint32_t nanos) {
  // The result can reach a full second: 999,999,900 nanoseconds are 999,999.9 microseconds and
  // round to 1,000,000. Callers add it to a total so that it carries.
  const double micros = std::nearbyint(static_cast<double>(nanos) / 1e9 * 1e6);
  return static_cast<std::int64_t>(micros);
}

std::expected<PatternFields, std::string> match_field_pattern(std::string_view text,
                                                              std::string_view pattern) {
  PatternFields f;
  FieldReader in(text);
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (base::is_ascii_space_no_vtab(c)) {
      // A space in the pattern stands for a run of spaces of whatever length, including none.
      in.skip_spaces();
      continue;
    }
    if (c != '%' || p + 1 >= pattern.size()) {
      if (in.peek() != c || in.at_end()) {
        if (in.at_end()) return std::unexpected(std::string("premature end of input"));
        return std::unexpected(fmt::format("expected '{}', found '{}'", c, in.peek()));
      }
      in.advance();
      continue;
    }
    const char directive = pattern[++p];
    std::expected<std::uint32_t, std::string> field;
    switch (directive) {
      case 'Y': {
        std::int64_t sign = 1;
        if (in.peek() == '+' || in.peek() == '-') {
          sign = in.peek() == '-' ? -1 : 1;
          in.advance();
        }
        in.skip_spaces();
        // One to four digits are accepted, so "24" is the year 24. A fifth digit is left over and
        // fails against the '-' that follows in the date patterns.
        auto year = in.digits(4, "year");
        if (!year) return std::unexpected(year.error());
        f.year = static_cast<std::int32_t>(sign * *year);
        continue;
      }
      case 'm':
        field = small_field(in, "month", 1, 12);
        if (field) f.month = *field;
        break;
      case 'd':
        field = small_field(in, "day", 1, 31);
        if (field) f.day = *field;
        break;
      case 'H':
        field = small_field(in, "hour", 0, 23);
        if (field) f.hour = *field;
        break;
      case 'M':
        field = small_field(in, "minute", 0, 59);
        if (field) f.minute = *field;
        break;
      case 'S':
        field = small_field(in, "second", 0, 60);
        // A leap second is folded into the one before it: 23:59:60 reads as 23:59:59.
        if (field) f.second = *field == 60 ? 59 : *field;
        break;
      case '.': {
        if (p + 1 >= pattern.size() || pattern[p + 1] != 'f') {
          return std::unexpected(std::string("bad pattern"));
        }
        ++p;
        // The fraction is optional as a whole, but once the dot is there at least one digit must
        // follow.
        if (in.peek() != '.') continue;
        in.advance();
        std::uint32_t nanos = 0;
        std::size_t count = 0;
        while (count < 9 && base::is_ascii_digit(in.peek())) {
          nanos = nanos * 10 + static_cast<std::uint32_t>(in.peek() - '0');
          in.advance();
          ++count;
        }
        if (count == 0) return std::unexpected(std::string("expected fraction digits after '.'"));
        // Pads to nanoseconds: ".25" is read as 25 and grows by seven zeros to 250,000,000. A
        // tenth digit is not consumed and ends the match as trailing input.
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
        f.nanos = nanos;
        continue;
      }
      default:
        return std::unexpected(std::string("bad pattern"));
    }
    if (!field) return std::unexpected(field.error());
  }
  // Callers that try several patterns depend on this: without it "2024-05-01 10:00 Europe/Paris"
  // would match the plain date and time, and the zone would be lost.
  if (!in.at_end()) return std::unexpected(std::string("trailing input"));
  return f;
}

}  // namespace keldorn::sql
