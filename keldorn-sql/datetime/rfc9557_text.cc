/*
 * Reads a date with optional time, offset and bracketed annotations strictly from left to right,
 * through one cursor that is handed from step to step. The steps for optional parts treat an
 * absent part as success and leave the output's defaults in place, while malformed input makes the
 * whole reading give nothing. Annotations come last and demand the end of the text, so characters
 * that an earlier step left unread are refused there.
 */
#include "keldorn-sql/datetime/rfc9557_text.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"

namespace keldorn::sql {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this gives a zero byte, which is neither digit nor separator, so callers can look
  // ahead without testing the length.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool take(char c) {
    // The end test tells a real zero byte in the text from the one peek() supplies past the end.
    if (peek() != c || at_end()) return false;
    ++pos_;
    return true;
  }
  // Exactly n ASCII digits.
  std::optional<std::uint32_t> fixed_digits(std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = peek(i);
      if (!base::is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // The position moves only once all n digits have been seen.
    pos_ += n;
    return value;
  }
  std::size_t pos() const { return pos_; }
  std::string_view rest() const { return text_.substr(pos_); }
  void skip(std::size_t n) { pos_ += n; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// ".5" or ",5": one to nine digits as nanoseconds.
bool read_fraction(Cursor& in, std::uint32_t& nanos) {
  if (in.peek() != '.' && in.peek() != ',') return true;
  if (!base::is_ascii_digit(in.peek(1))) return false;
  in.skip(1);
  std::uint32_t value = 0;
  std::size_t count = 0;
  while (base::is_ascii_digit(in.peek())) {
    if (count == 9) return false;
    value = value * 10 + static_cast<std::uint32_t>(in.peek() - '0');
    in.skip(1);
    ++count;
  }
  // Scales to nine digits: ".5" has one, so 5 is multiplied by ten eight times and becomes
  // 500,000,000.
  for (std::size_t i = count; i < 9; ++i) value *= 10;
  nanos = value;
  return true;
}

bool read_offset(Cursor& in, Rfc9557Text& out) {
  if (in.take('Z') || in.take('z')) {
    out.offset = Rfc9557Text::Offset::Utc;
    return true;
  }
  if (in.peek() != '+' && in.peek() != '-') return true;
  // The offset runs to the first annotation or the end.
  std::string_view rest = in.rest();
  const std::size_t end = rest.find('[');
  const std::string_view text = rest.substr(0, end);
  bool has_seconds = false;
  auto seconds = read_rfc9557_offset(text, &has_seconds);
  // The offset reader must use up the whole slice, so stray characters before the bracket are
  // refused here.
  if (!seconds) return false;
  in.skip(text.size());
  out.offset = Rfc9557Text::Offset::Numeric;
  out.offset_seconds = *seconds;
  out.offset_has_seconds = has_seconds;
  return true;
}

bool is_annotation_key_char(char c) {
  return (c >= 'a' && c <= 'z') || base::is_ascii_digit(c) || c == '-' || c == '_';
}

// "[Europe/Paris]", "[!+05:00]", "[u-ca=iso8601]"; only the first may name a zone.
bool read_annotations(Cursor& in, Rfc9557Text& out) {
  bool first = true;
  while (in.take('[')) {
    in.take('!');
    const std::string_view rest = in.rest();
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 0) return false;
    const std::string_view body = rest.substr(0, close);
    in.skip(close + 1);
    const std::size_t eq = body.find('=');
    if (eq != std::string_view::npos) {
      if (eq == 0 || eq + 1 == body.size()) return false;
      for (char c : body.substr(0, eq)) {
        if (!is_annotation_key_char(c)) return false;
      }
      // A key and value pair also ends the chance to name a zone, so
      // "[u-ca=iso8601][Europe/Paris]" is refused. The value only has to be non-empty and is not
      // stored.
      first = false;
      continue;
    }
    if (!first || out.zone) return false;
    for (char c : body) {
      if (c == '[' || c == ' ') return false;
    }
    out.zone = std::string(body);
    first = false;
  }
  return in.at_end();
}

}  // namespace

std::optional<std::int32_t> read_rfc9557_offset(std::string_view text, bool* has_seconds) {
  Cursor in(text);
  const std::int32_t sign = in.take('-') ? -1 : (in.take('+'), 1);
  // The sign is tested on the text itself because the cursor treats a plus as optional; without
  // this, bare digits would pass.
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  auto hours = in.fixed_digits(2);
  // This bound is wider than the one in fixed_offset_zone: "+25:00" passes here as 90,000 seconds.
  if (!hours || *hours > 25) return std::nullopt;
  std::uint32_t minutes = 0, seconds = 0;
  *has_seconds = false;
  if (!in.at_end()) {
    const bool extended = in.take(':');
    auto m = in.fixed_digits(2);
    if (!m || *m > 59) return std::nullopt;
    minutes = *m;
    if (!in.at_end()) {
      // Colons stand between all parts or none: "+05:30:15" and "+053015" both give 19,815, while
      // "+05:3015" is refused.
      if (extended && !in.take(':')) return std::nullopt;
      auto s = in.fixed_digits(2);
      if (!s || *s > 59) return std::nullopt;
      seconds = *s;
      *has_seconds = true;
      // A fraction of the offset's second is allowed and dropped.
      if (in.peek() == '.' || in.peek() == ',') {
        std::uint32_t ignored = 0;
        if (!read_fraction(in, ignored)) return std::nullopt;
      }
    }
  }
  if (!in.at_end()) return std::nullopt;
  return sign * static_cast<std::int32_t>(*hours * 3600 + minutes * 60 + seconds);
}

std::optional<Rfc9557Text> read_rfc9557(std::string_view text) {
  Cursor in(text);
  Rfc9557Text out;
  // Date: YYYY or a sign and six digits; then MM and DD with "-" before both or neither.
  if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.skip(1);
    auto year = in.fixed_digits(6);
    // Six digits are read but the year stays within four; "+000000" is year 0 and "-000000" is
    // refused.
    if (!year || *year > 9999 || (negative && *year == 0)) return std::nullopt;
    out.year = negative ? -static_cast<std::int32_t>(*year) : static_cast<std::int32_t>(*year);
  } else {
    auto year = in.fixed_digits(4);
    if (!year) return std::nullopt;
    out.year = static_cast<std::int32_t>(*year);
  }
  const bool extended_date = in.take('-');
  auto month = in.fixed_digits(2);
  if (!month) return std::nullopt;
  if (extended_date && !in.take('-')) return std::nullopt;
  auto day = in.fixed_digits(2);
  if (!day) return std::nullopt;
  // The month is tested first, so days_in_month is called only with 1 to 12.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(out.year, *month)) {
    return std::nullopt;
  }
  out.month = *month;
  out.day = *day;
  // Without a time no offset is read either: "2024-01-31Z" fails at the annotations, whereas
  // "2024-01-31[Europe/Paris]" reads.
  if (in.peek() == 'T' || in.peek() == 't' || in.peek() == ' ') {
    in.skip(1);
    auto hour = in.fixed_digits(2);
    if (!hour || *hour > 23) return std::nullopt;
    out.has_time = true;
    out.hour = *hour;
    // The character after the hour sets the form for the rest of the time, whatever form the date
    // had. In "T10:3015" the last two digits are left unread, and the annotation step then refuses
    // the text.
    const bool extended = in.peek() == ':';
    if (extended ? base::is_ascii_digit(in.peek(1)) : base::is_ascii_digit(in.peek())) {
      in.take(':');
      auto minute = in.fixed_digits(2);
      if (!minute || *minute > 59) return std::nullopt;
      out.minute = *minute;
      if (extended ? (in.peek() == ':') : base::is_ascii_digit(in.peek())) {
        in.take(':');
        auto second = in.fixed_digits(2);
        if (!second || *second > 60) return std::nullopt;
        // Only the second is lowered and the fraction is kept, so 23:59:60.5 reads as 23:59:59.5.
        out.second = *second == 60 ? 59 : *second;
        if (!read_fraction(in, out.nanos)) return std::nullopt;
      }
    }
    if (!read_offset(in, out)) return std::nullopt;
  }
  if (!read_annotations(in, out)) return std::nullopt;
  return out;
}

}  // namespace keldorn::sql
