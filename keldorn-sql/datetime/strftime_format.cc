/*
 * Turns a temporal value and a directive pattern into text in two passes over the pattern.
 * eval_strftime reduces the value to microseconds since the Unix epoch, checks the range and lets
 * prepass replace three directives with plain digits. format_utc_pattern then splits the timestamp
 * once into a BrokenDown, which the parser format_into and the writer conversion only read.
 * Composite directives such as "%F" go back through expand into format_into with a fixed pattern.
 * The second pass appends to one string, which is dropped when a directive fails.
 */
#include "keldorn-sql/datetime/strftime_format.h"

#include <fmt/format.h>

#include <iterator>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone.h"

namespace keldorn::sql {

namespace {

using namespace temporal;

// Indexed by BrokenDown::weekday, so Sunday must stay first; "%a" takes the first three letters of
// the same names.
constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
// Indexed by month - 1, since civil months count from 1.
constexpr std::string_view kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};

// The fields of one timestamp, filled together by break_down. The day number stays beside the date
// because iso_week computes with day numbers.
struct BrokenDown {
  std::int64_t days = 0;
  CivilDate date;
  std::int64_t hour = 0, minute = 0, second = 0, micros = 0;
  std::int64_t day_of_year = 0;  // 1..366
  std::uint32_t weekday = 0;     // Sunday 0
};

// Day and time of day come from a floored division, so times before 1970 still count forward from
// midnight: t = -1 gives day -1 and 86'399'999'999, which is 1969-12-31 23:59:59.999999.
BrokenDown break_down(std::int64_t t) {
  BrokenDown b;
  b.days = day_of(t);
  const std::int64_t tod = time_of_day(t);
  b.date = civil_from_days(b.days);
  b.hour = tod / 3'600'000'000;
  b.minute = tod / 60'000'000 % 60;
  b.second = tod / 1'000'000 % 60;
  b.micros = tod % 1'000'000;
  b.day_of_year = b.days - days_from_civil(b.date.year, 1, 1) + 1;
  b.weekday = weekday_from_days(b.days);
  return b;
}

// What stood between the '%' and the conversion letter. A pad of 0 means no flag was written and
// differs from the flag character '0'; a width of -1 means none was written.
struct Directive {
  char pad = 0;  // 0: the conversion's own padding
  bool upper = false;
  bool swap_case = false;
  int width = -1;
  int colons = 0;
  bool dot = false;
};

// A pad flag replaces the conversion's own padding and a written width its default width; the flag
// '-' switches padding off even when a width is given.
void append_number(std::string& out, std::int64_t value, const Directive& d, int default_width,
                   char default_pad) {
  const char pad = d.pad == 0 ? default_pad : d.pad == '_' ? ' ' : d.pad;
  const int width = d.pad == '-' ? 0 : (d.width >= 0 ? d.width : default_width);
  const bool negative = value < 0;
  // The magnitude as unsigned, so the smallest i64 has one.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const std::string digits = fmt::format("{}", magnitude);
  std::string body;
  if (pad == '0') {
    // The sign counts towards the width and goes before the zeros: year -44 under "%Y" leaves room
    // for one zero and gives "-044".
    const int room = width - static_cast<int>(digits.size()) - (negative ? 1 : 0);
    if (negative) body.push_back('-');
    if (room > 0) body.append(static_cast<std::size_t>(room), '0');
    body += digits;
  } else {
    // Space padding goes before the sign instead, so the sign stays next to its digits.
    std::string signed_digits = negative ? "-" + digits : digits;
    const int room = width - static_cast<int>(signed_digits.size());
    if (room > 0 && pad == ' ') body.append(static_cast<std::size_t>(room), ' ');
    body += signed_digits;
  }
  out += body;
}

// '^' wins over '#' when both are written. '#' swaps each letter on its own, so "Monday" becomes
// "mONDAY". Text is padded on the left, with spaces unless the flag is '0'.
void append_text(std::string& out, std::string_view text, const Directive& d) {
  std::string s(text);
  for (char& c : s) {
    if (d.upper) {
      c = base::ascii_upper(c);
    } else if (d.swap_case) {
      c = c >= 'a' && c <= 'z' ? base::ascii_upper(c) : base::ascii_lower(c);
    }
  }
  const int width = d.pad == '-' ? 0 : d.width;
  const int room = width - static_cast<int>(s.size());
  if (room > 0) out.append(static_cast<std::size_t>(room), d.pad == '0' ? '0' : ' ');
  out += s;
}

// An ISO week belongs to the year that holds its Thursday, so both results are taken from that
// day. 2021-01-01 is a Friday; its Thursday is 2020-12-31, 365 days after 1 January, and 365 / 7 +
// 1 gives week 53 of 2020.
std::pair<std::int64_t, std::int64_t> iso_week(const BrokenDown& b) {
  const std::int64_t iso_weekday = b.weekday == 0 ? 7 : b.weekday;
  const std::int64_t thursday = b.days - iso_weekday + 4;
  const std::int64_t year = civil_from_days(thursday).year;
  return {year, (thursday - days_from_civil(year, 1, 1)) / 7 + 1};
}

// Nanosecond digits of a microsecond count, zero-filled so that cutting a prefix keeps the place
// values: 42 gives "000042000".
std::string fraction_digits(std::int64_t micros) {
  return fmt::format("{:09}", micros * 1000);
}

// Declared ahead because the calls form a cycle: format_into calls conversion, conversion calls
// expand, and expand calls format_into.
std::expected<void, std::string> format_into(std::string& out, std::string_view pattern,
                                             const BrokenDown& b);

// The patterns passed here contain no composite directive themselves, which ends the recursion
// after one level. A new pattern must keep to that.
std::expected<void, std::string> expand(std::string& out, std::string_view pattern,
                                        const BrokenDown& b) {
  return format_into(out, pattern, b);
}

std::expected<void, std::string> conversion(std::string& out, char c, const Directive& d,
                                            const BrokenDown& b) {
  const std::int64_t year = b.date.year;
  switch (c) {
    case '%':
      out.push_back('%');
      return {};
    case 'Y':
      append_number(out, year, d, 4, '0');
      return {};
    case 'y':
      // The second remainder keeps the result in 0..99 for negative years: -44 gives 56.
      append_number(out, ((year % 100) + 100) % 100, d, 2, '0');
      return {};
    case 'C':
      append_number(out, year / 100, d, 0, '0');
      return {};
    case 'm':
      append_number(out, b.date.month, d, 2, '0');
      return {};
    case 'd':
      append_number(out, b.date.day, d, 2, '0');
      return {};
    case 'e':
      append_number(out, b.date.day, d, 2, ' ');
      return {};
    case 'j':
      append_number(out, b.day_of_year, d, 3, '0');
      return {};
    case 'H':
      append_number(out, b.hour, d, 2, '0');
      return {};
    case 'k':
      append_number(out, b.hour, d, 2, ' ');
      return {};
    case 'I':
    case 'l': {
      // Hours 0 and 12 both show as 12.
      const std::int64_t h12 = b.hour % 12 == 0 ? 12 : b.hour % 12;
      append_number(out, h12, d, 2, c == 'I' ? '0' : ' ');
      return {};
    }
    case 'M':
      append_number(out, b.minute, d, 2, '0');
      return {};
    case 'S':
      append_number(out, b.second, d, 2, '0');
      return {};
    case 'p':
      append_text(out, b.hour < 12 ? "AM" : "PM", d);
      return {};
    case 'P':
      append_text(out, b.hour < 12 ? "am" : "pm", d);
      return {};
    case 'A':
      append_text(out, kWeekdays[b.weekday], d);
      return {};
    case 'a':
      append_text(out, kWeekdays[b.weekday].substr(0, 3), d);
      return {};
    case 'B':
      append_text(out, kMonths[b.date.month - 1], d);
      return {};
    case 'b':
    case 'h':
      append_text(out, kMonths[b.date.month - 1].substr(0, 3), d);
      return {};
    case 'u':
      append_number(out, b.weekday == 0 ? 7 : b.weekday, d, 1, '0');
      return {};
    case 'w':
      append_number(out, b.weekday, d, 1, '0');
      return {};
    case 'U':
      // Weeks start on Sunday, and days before the first Sunday are week 0: Monday 2024-01-01
      // gives (0 + 7 - 1) / 7 = 0, Sunday 2024-01-07 gives (6 + 7 - 0) / 7 = 1.
      append_number(out, (b.day_of_year - 1 + 7 - b.weekday) / 7, d, 2, '0');
      return {};
    case 'W':
      // The same count with weeks starting on Monday; (weekday + 6) % 7 renumbers Monday to 0 and
      // Sunday to 6.
      append_number(out, (b.day_of_year - 1 + 7 - (b.weekday + 6) % 7) / 7, d, 2, '0');
      return {};
    case 'V':
      append_number(out, iso_week(b).second, d, 2, '0');
      return {};
    case 'G':
      append_number(out, iso_week(b).first, d, 4, '0');
      return {};
    case 'g':
      append_number(out, ((iso_week(b).first % 100) + 100) % 100, d, 2, '0');
      return {};
    case 'q':
      append_number(out, (b.date.month - 1) / 3 + 1, d, 1, '0');
      return {};
    case 'D':
      return expand(out, "%m/%d/%y", b);
    case 'F':
      return expand(out, "%Y-%m-%d", b);
    case 'R':
      return expand(out, "%H:%M", b);
    case 'T':
    case 'X':
      return expand(out, "%H:%M:%S", b);
    case 'x':
      return expand(out, "%Y M%m %-d", b);
    case 'c':
      // Composites do not hand their flags or width on to their parts; only '^' is honoured, here
      // and for "%r", by choosing a pattern that has it inside.
      return expand(out, d.upper ? "%Y M%m %-d, %^a %H:%M:%S" : "%Y M%m %-d, %a %H:%M:%S", b);
    case 'r':
      return expand(out, d.upper ? "%-I:%M:%S %^p" : "%-I:%M:%S %p", b);
    case 'N':
      out += fraction_digits(b.micros);
      return {};
    case 'f': {
      const std::string nine = fraction_digits(b.micros);
      if (d.dot) {
        // A written width cuts digits and never rounds: 999'999 microseconds under "%.3f" give
        // ".999". Beyond nine digits zeros are appended.
        if (d.width >= 0) {
          out.push_back('.');
          out += d.width <= 9 ? nine.substr(0, static_cast<std::size_t>(d.width))
                              : nine + std::string(static_cast<std::size_t>(d.width - 9), '0');
        } else if (b.micros != 0) {
          // The test for nonzero micros guarantees a digit that stops the trimming loop. A zero
          // fraction writes nothing, not even the dot.
          std::string trimmed = nine;
          while (trimmed.back() == '0') trimmed.pop_back();
          out.push_back('.');
          out += trimmed;
        }
        return {};
      }
      if (d.width >= 0) {
        out += d.width <= 9 ? nine.substr(0, static_cast<std::size_t>(d.width))
                            : nine + std::string(static_cast<std::size_t>(d.width - 9), '0');
        return {};
      }
      // At least one digit stays, so a zero fraction gives "0". A bare "%f" in a STRFTIME format
      // does not get this far, because prepass has already written six digits for it.
      std::string trimmed = nine;
      while (trimmed.size() > 1 && trimmed.back() == '0') trimmed.pop_back();
      out += trimmed;
      return {};
    }
    case 'z': {
      static constexpr std::string_view kOffsets[] = {"+0000", "+00:00", "+00:00:00", "+00"};
      // The number of colons is the index; format_into reads at most three, which keeps it within
      // the four entries.
      out += kOffsets[d.colons];
      return {};
    }
    case 'Z':
      // Goes through append_text, so flags and width apply ("%#Z" gives "utc"), while "%Q" writes
      // its text as it is.
      append_text(out, "UTC", d);
      return {};
    case 'Q':
      out += "UTC";
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    default:
      return std::unexpected(fmt::format("unknown conversion '%{}'", c));
  }
}

// Reads each directive in a fixed order: flags, dot, width, colons, conversion letter. On failure
// the text written so far stays in out, so the caller must discard it.
std::expected<void, std::string> format_into(std::string& out, std::string_view pattern,
                                             const BrokenDown& b) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    Directive d;
    std::size_t p = i + 1;
    auto cut_off = [] { return std::unexpected(std::string("directive cut off at the end")); };
    for (; p < pattern.size(); ++p) {
      const char f = pattern[p];
      // Flags may repeat, and the last padding flag wins. A leading '0' is taken here, so "%05d"
      // means zero padding with width 5.
      if (f == '_' || f == '-' || f == '0') {
        d.pad = f;
      } else if (f == '^') {
        d.upper = true;
      } else if (f == '#') {
        d.swap_case = true;
      } else {
        break;
      }
    }
    if (p < pattern.size() && pattern[p] == '.') {
      d.dot = true;
      ++p;
    }
    if (p < pattern.size() && pattern[p] >= '1' && pattern[p] <= '9') {
      int width = 0;
      while (p < pattern.size() && base::is_ascii_digit(pattern[p])) {
        width = width * 10 + (pattern[p] - '0');
        // Checked after each digit, so a long run of digits fails before the int can overflow.
        if (width > 255) return std::unexpected(std::string("width above 255"));
        ++p;
      }
      d.width = width;
    }
    // A fourth colon is left to be read as the conversion letter and fails below.
    while (p < pattern.size() && pattern[p] == ':' && d.colons < 3) {
      ++d.colons;
      ++p;
    }
    if (p >= pattern.size()) return cut_off();
    const char c = pattern[p];
    if (d.dot && c != 'f') return std::unexpected(fmt::format("unknown conversion '%.{}'", c));
    if (d.colons > 0 && c != 'z' && c != 'Q') {
      return std::unexpected(fmt::format("colons before '%{}'", c));
    }
    if (auto ok = conversion(out, c, d, b); !ok) return ok;
    // The loop's own increment then steps past the conversion letter.
    i = p;
  }
  return {};
}

// SQLite's "%J", "%f" and "%s" take the value apart before the formatter sees it.
std::string prepass(std::string_view format, std::int64_t t) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A '%' at the very end is kept, so that format_into reports the cut-off directive.
    if (c != '%' || i + 1 == format.size()) {
      out.push_back(c);
      continue;
    }
    const char next = format[i + 1];
    ++i;
    switch (next) {
      case 'J': {
        // 2'440'587.5 is the Julian day of 1970-01-01 00:00 UTC; Julian days begin at noon, so
        // noon of that date gives 2440588.
        const double julian = (static_cast<double>(day_of(t)) + 2'440'587.5) +
                              static_cast<double>(time_of_day(t)) / 86'400'000'000.0;
        out += fmt::format("{}", julian);
        break;
      }
      case 'f':
        // Taken from the time of day, which is not negative, so six digits come out without a sign
        // before 1970 too.
        fmt::format_to(std::back_inserter(out), "{:06}", time_of_day(t) % kMicrosPerSecond);
        break;
      case 's':
        fmt::format_to(std::back_inserter(out), "{}", t / kMicrosPerSecond);
        break;
      default:
        // Both characters are consumed together, so the "%%" in "%%J" stays a pair and the result
        // shows a literal "%J". Directives with flags or a width, such as "%.3f", pass through to
        // format_into.
        out.push_back('%');
        out.push_back(next);
        break;
    }
  }
  return out;
}

}  // namespace

// "%J" and "%s" fail here as unknown conversions, since only prepass knows them.
std::expected<std::string, std::string> format_utc_pattern(std::string_view pattern,
                                                           std::int64_t micros) {
  std::string out;
  if (auto ok = format_into(out, pattern, break_down(micros)); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

// A TIME is used as microseconds after the epoch, so the date directives show 1970-01-01 for
// 10:30.
SqlResult<std::string> eval_strftime(std::string_view format, const Value& value) {
  std::int64_t t = 0;
  switch (value.tag()) {
    case ValueTag::Time:
      t = value.as_time();
      break;
    case ValueTag::Timestamp:
      t = value.as_timestamp();
      break;
    case ValueTag::Date: {
      auto widened = date_to_timestamp(value.as_date());
      if (!widened) return std::unexpected(widened.error());
      t = *widened;
      break;
    }
    default:
      return not_temporal(value);
  }
  // Must come before any formatting, so that the calendar arithmetic runs only on timestamps the
  // zone range accepts.
  if (!within_zoned_range(t)) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("ts: {}", zoned_range_error_text(t))));
  }
  auto text = format_utc_pattern(prepass(format, t), t);
  if (!text) {
    // Quotes the format as the caller wrote it, not the text prepass made from it.
    return std::unexpected(SqlError::invalid_value(
        fmt::format("strftime: invalid format '{}': {}", format, text.error())));
  }
  return std::move(*text);
}

}  // namespace keldorn::sql
