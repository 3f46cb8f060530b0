/*
 * Reads a string by a datetime template and returns normalised text with its kind.
 * parse_datetime_template drives the work: compile turns the template into items, the classes of
 * their directives fix the result's kind before input is read, and read_field consumes the input
 * from the front into one Parsed. Defaults, range checks and formatting come only after the input
 * is used up. Items point into the table that directives() builds once, so that table must not
 * change afterwards.
 */
#include "sql-json-path/datetime/datetime_template.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-base/utf8.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "sql-json-path/datetime/datetime_calendar.h"

namespace keldorn::json_path {

namespace {

// Selects the branch of read_field. Spellings that differ only in width or scale share a value: MS
// and FF3 are both Fraction with 3 digits and a scale of 1000.
enum class Field : std::uint8_t {
  Fraction,     // FF1..FF6, MS, US: `digits` digits scaled by `scale` microseconds
  Year,         // `digits` digits plus `year_base`
  MonthName,    // MONTH
  MonthAbbrev,  // MON
  RomanMonth,
  Month,
  Minute,
  Ignored,  // read `digits` digits and drop them
  Weekday,
  Day,
  Hour24,
  Hour12,
  SecondsOfDay,
  Second,
  TzHour,
  TzMinute,
  Offset,  // OF, TZ
  Meridiem,
  Era,
  JulianDigits,
};

// The classes present in a template decide the result's kind: Date and Time together make a
// timestamp, and Zone adds an offset to a time or a timestamp.
enum class FieldClass : std::uint8_t { Date, Time, Zone };

// One spelling a template may use, with the data its branch in read_field needs. The table fills
// the string_views from string literals, so copies of a Directive do not dangle.
struct Directive {
  std::string_view spelling;
  Field field;
  // The exact number of digits to take, not a maximum; 0 where the branch reads the input in its
  // own way.
  int digits = 0;
  std::int64_t year_base = 0;
  std::int64_t scale = 1;
  bool pm = false;  // meridiem PM, era BC
  int skip = 0;     // meridiem and era marker length
  // Shown in the error when digits were expected and something else was found.
  std::string_view name = "field";
  // Entries that leave this out count as date fields, so a time or zone directive has to set it.
  FieldClass cls = FieldClass::Date;
};

// Longer spellings first where one is a prefix of another.
const std::vector<Directive>& directives() {
  // Built on first use and kept for the life of the program. compile hands out pointers to its
  // elements, which stay valid because the vector is not altered once built.
  static const std::vector<Directive> kDirectives = [] {
    std::vector<Directive> d;
    auto add = [&](Directive x) { d.push_back(x); };
    for (int n = 1; n <= 6; ++n) {
      std::int64_t scale = 1;
      // FF1 counts tenths, so its scale is 100'000 microseconds, while FF6 has a scale of 1. With
      // FF2 the input 25 becomes 250'000 microseconds.
      for (int i = n; i < 6; ++i) scale *= 10;
      static const char* kUpper[] = {"FF1", "FF2", "FF3", "FF4", "FF5", "FF6"};
      add({kUpper[n - 1], Field::Fraction, n, 0, scale, false, 0, "field", FieldClass::Time});
    }
    for (int n = 1; n <= 6; ++n) {
      std::int64_t scale = 1;
      for (int i = n; i < 6; ++i) scale *= 10;
      static const char* kLower[] = {"ff1", "ff2", "ff3", "ff4", "ff5", "ff6"};
      add({kLower[n - 1], Field::Fraction, n, 0, scale, false, 0, "field", FieldClass::Time});
    }
    // Short years are counted from a base: YY reads 24 as 2024 and YYY reads 024 as 2024.
    // Four-digit years are taken as they are.
    for (auto [s, n, base, name] :
         std::initializer_list<std::tuple<std::string_view, int, int, std::string_view>>{
             {"IYYY", 4, 0, "IYYY"},
             {"IYY", 3, 2000, "field"},
             {"IY", 2, 2000, "field"},
             {"iyyy", 4, 0, "IYYY"},
             {"iyy", 3, 2000, "field"},
             {"iy", 2, 2000, "field"},
             {"RRRR", 4, 0, "RRRR"},
             {"rrrr", 4, 0, "RRRR"},
             {"YYYY", 4, 0, "YYYY"},
             {"YYY", 3, 2000, "YYY"},
             {"YY", 2, 2000, "YY"},
             {"yyyy", 4, 0, "YYYY"},
             {"yyy", 3, 2000, "YYY"},
             {"yy", 2, 2000, "YY"},
             {"RR", 2, 2000, "field"},
             {"rr", 2, 2000, "field"}}) {
      add({s, Field::Year, n, base, 1, false, 0, name, FieldClass::Date});
    }
    // These must stand before the MON spellings. compile takes the first match, so with MON first
    // it would read MONTH as MON plus the suffix TH and expect a three-letter month.
    for (std::string_view s : {"MONTH", "Month", "month"}) add({s, Field::MonthName});
    for (std::string_view s : {"MON", "Mon", "mon"}) add({s, Field::MonthAbbrev});
    for (std::string_view s : {"RM", "rm"}) add({s, Field::RomanMonth});
    add({"MM", Field::Month, 2, 0, 1, false, 0, "MM"});
    add({"MI", Field::Minute, 2, 0, 1, false, 0, "MI", FieldClass::Time});
    add({"mm", Field::Month, 2, 0, 1, false, 0, "MM"});
    add({"mi", Field::Minute, 2, 0, 1, false, 0, "MI", FieldClass::Time});
    // Ignored directives insist on their digits being there, but the number has no effect on the
    // result.
    for (std::string_view s : {"IDDD", "DDD", "iddd", "ddd"}) add({s, Field::Ignored, 3});
    for (std::string_view s : {"DAY", "Day", "day", "DY", "Dy", "dy"}) add({s, Field::Weekday});
    add({"DD", Field::Day, 2, 0, 1, false, 0, "DD"});
    add({"ID", Field::Ignored, 1});
    add({"dd", Field::Day, 2, 0, 1, false, 0, "DD"});
    add({"id", Field::Ignored, 1});
    for (std::string_view s : {"IW", "WW", "CC", "iw", "ww", "cc"}) add({s, Field::Ignored, 2});
    add({"HH24", Field::Hour24, 2, 0, 1, false, 0, "HH24", FieldClass::Time});
    add({"HH12", Field::Hour12, 2, 0, 1, false, 0, "HH", FieldClass::Time});
    add({"HH", Field::Hour12, 2, 0, 1, false, 0, "HH", FieldClass::Time});
    add({"hh24", Field::Hour24, 2, 0, 1, false, 0, "HH24", FieldClass::Time});
    add({"hh12", Field::Hour12, 2, 0, 1, false, 0, "HH", FieldClass::Time});
    add({"hh", Field::Hour12, 2, 0, 1, false, 0, "HH", FieldClass::Time});
    // The four-letter and the five-letter spelling both read five digits, so one second past
    // midnight is 00001.
    add({"SSSSS", Field::SecondsOfDay, 5, 0, 1, false, 0, "field", FieldClass::Time});
    add({"SSSS", Field::SecondsOfDay, 5, 0, 1, false, 0, "field", FieldClass::Time});
    add({"sssss", Field::SecondsOfDay, 5, 0, 1, false, 0, "field", FieldClass::Time});
    add({"ssss", Field::SecondsOfDay, 5, 0, 1, false, 0, "field", FieldClass::Time});
    add({"MS", Field::Fraction, 3, 0, 1000, false, 0, "field", FieldClass::Time});
    add({"US", Field::Fraction, 6, 0, 1, false, 0, "field", FieldClass::Time});
    add({"SS", Field::Second, 2, 0, 1, false, 0, "SS", FieldClass::Time});
    add({"ms", Field::Fraction, 3, 0, 1000, false, 0, "field", FieldClass::Time});
    add({"us", Field::Fraction, 6, 0, 1, false, 0, "field", FieldClass::Time});
    add({"ss", Field::Second, 2, 0, 1, false, 0, "SS", FieldClass::Time});
    // No digit count is given for zone directives, since their branches read signs and digits
    // themselves.
    add({"TZH", Field::TzHour, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"TZM", Field::TzMinute, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"OF", Field::Offset, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"TZ", Field::Offset, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"tzh", Field::TzHour, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"tzm", Field::TzMinute, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"of", Field::Offset, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    add({"tz", Field::Offset, 0, 0, 1, false, 0, "field", FieldClass::Zone});
    for (auto [s, pm, skip] :
         std::initializer_list<std::tuple<std::string_view, bool, int>>{{"A.M.", false, 4},
                                                                        {"P.M.", true, 4},
                                                                        {"a.m.", false, 4},
                                                                        {"p.m.", true, 4},
                                                                        {"AM", false, 2},
                                                                        {"PM", true, 2},
                                                                        {"am", false, 2},
                                                                        {"pm", true, 2}}) {
      add({s, Field::Meridiem, 0, 0, 1, pm, skip, "field", FieldClass::Time});
    }
    for (auto [s, bc, skip] :
         std::initializer_list<std::tuple<std::string_view, bool, int>>{{"A.D.", false, 4},
                                                                        {"B.C.", true, 4},
                                                                        {"a.d.", false, 4},
                                                                        {"b.c.", true, 4},
                                                                        {"AD", false, 2},
                                                                        {"BC", true, 2},
                                                                        {"ad", false, 2},
                                                                        {"bc", true, 2}}) {
      add({s, Field::Era, 0, 0, 1, bc, skip});
    }
    add({"D", Field::Ignored, 1});
    add({"Q", Field::Ignored, 2});
    add({"W", Field::Ignored, 2});
    add({"Y", Field::Year, 1, 2020, 1, false, 0, "Y"});
    add({"I", Field::Year, 1, 2020});
    add({"J", Field::JulianDigits});
    return d;
  }();
  return kDirectives;
}

// One step of the compiled template. Literal and Separator carry the text to match; Field carries
// a directive and leaves the text empty.
struct Item {
  enum class Kind : std::uint8_t { Literal, Separator, Field } kind;
  std::string text;
  const Directive* directive = nullptr;
};

// A separator matches only itself in the input: a '-' in the template does not accept a '/'.
bool is_separator(char c) {
  return c == ' ' || c == '\'' || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' ||
         c == ';';
}

// Splits the template from left to right, trying a separator, then a quoted literal, then a
// directive. The dots of A.M. are not taken for separators, because the directive is matched whole
// from its first letter.
PathResult<std::vector<Item>> compile(std::string_view t) {
  std::vector<Item> items;
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (is_separator(c)) {
      items.push_back({Item::Kind::Separator, std::string(1, c)});
      ++i;
      continue;
    }
    if (c == '"') {
      std::string literal;
      ++i;
      bool closed = false;
      while (i < t.size()) {
        if (t[i] == '"') {
          closed = true;
          ++i;
          break;
        }
        // A backslash makes the next character plain text, so an escaped quote does not end the
        // literal. A backslash that ends the template has nothing to escape, and the literal is
        // then reported as unterminated.
        if (t[i] == '\\' && i + 1 < t.size()) ++i;
        literal += t[i++];
      }
      if (!closed)
        return std::unexpected(
            path_error(PathErrorKind::InvalidDatetimeTemplate, "unterminated literal"));
      // An empty literal is kept as well; it matches at any point and consumes nothing.
      items.push_back({Item::Kind::Literal, std::move(literal)});
      continue;
    }
    std::string_view rest = t.substr(i);
    // The FM and FX prefixes are accepted but leave no item, so the input is read the same way
    // with or without them.
    if (rest.starts_with("FM") || rest.starts_with("fm") || rest.starts_with("FX") ||
        rest.starts_with("fx")) {
      i += 2;
      rest = t.substr(i);
    }
    // No directive matches these, so the lookup below would report them as a bad separator.
    // Testing them first gives an error that names them.
    if (rest.size() >= 2) {
      std::string_view two = rest.substr(0, 2);
      if (two == "SP" || two == "sp" || two == "TM" || two == "tm") {
        return std::unexpected(
            path_error(PathErrorKind::UnsupportedTemplateDirective, std::string(two)));
      }
    }
    const Directive* found = nullptr;
    for (const Directive& d : directives()) {
      if (rest.starts_with(d.spelling)) {
        found = &d;
        break;
      }
    }
    if (found == nullptr) {
      // Reached when FM or FX ends the template, which is accepted.
      if (rest.empty()) break;
      return std::unexpected(
          path_error(PathErrorKind::InvalidFormatSeparator, fmt::format("\"{}\"", rest[0])));
    }
    items.push_back({Item::Kind::Field, {}, found});
    i += found->spelling.size();
    // A TH suffix is consumed here and adds no item, so it does not change how the input is read.
    if (t.substr(i).starts_with("TH") || t.substr(i).starts_with("th")) i += 2;
  }
  return items;
}

// What the input has supplied so far. An empty optional means that no directive set the field,
// which differs from zero, as a default is chosen later. When two directives set the same field
// the later one wins, except that TZH and TZM are merged into one offset.
struct Parsed {
  std::optional<std::int64_t> year, month, day, hour, minute, second, fraction;
  std::optional<bool> pm, bc;
  std::optional<std::int32_t> offset;
  // The sign read by TZH. It is kept apart because -00 hours is stored as an offset of 0, which
  // would lose the sign before TZM reads the minutes.
  bool offset_negative = false;
};

// Takes exactly n digits off the front, or fails and leaves the input untouched. With n = 4,
// 2024-05 gives 2024 and leaves -05. Callers here ask for at most 6 digits, so the value cannot
// overflow.
PathResult<std::int64_t> take_digits(std::string_view& in, int n, std::string_view name) {
  if (in.size() < static_cast<std::size_t>(n))
    return std::unexpected(path_error(PathErrorKind::InputTooShort));
  std::int64_t v = 0;
  for (int k = 0; k < n; ++k) {
    char c = in[static_cast<std::size_t>(k)];
    if (!base::is_ascii_digit(c)) {
      return std::unexpected(
          path_error(PathErrorKind::InvalidFieldValue,
                     fmt::format("\"{}\"", in.substr(0, static_cast<std::size_t>(n))),
                     fmt::format("\"{}\"", name)));
    }
    v = v * 10 + (c - '0');
  }
  in.remove_prefix(static_cast<std::size_t>(n));
  return v;
}

// Strips ASCII whitespace from both ends; other Unicode spaces stay and have to be matched by the
// template.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty() && base::is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && base::is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Consumes the input of one directive and stores its value without a range check. Month 13 gets
// through here and is refused by parse_datetime_template after the whole input is read.
PathResult<void> read_field(const Directive& d, std::string_view& in, Parsed& p) {
  auto invalid = [](std::string text) {
    return std::unexpected(path_error(PathErrorKind::InvalidDatetimeInput, std::move(text)));
  };
  auto digits = [&](int n) { return take_digits(in, n, d.name); };
  switch (d.field) {
    case Field::Fraction: {
      auto v = digits(d.digits);
      if (!v) return std::unexpected(v.error());
      p.fraction = *v * d.scale;
      return {};
    }
    case Field::Year: {
      auto v = digits(d.digits);
      if (!v) return std::unexpected(v.error());
      p.year = *v + d.year_base;
      return {};
    }
    case Field::Month:
    case Field::Day:
    case Field::Minute:
    case Field::Second:
    case Field::Hour24:
    case Field::Hour12:
    case Field::Ignored:
    case Field::SecondsOfDay: {
      auto v = digits(d.digits);
      if (!v) return std::unexpected(v.error());
      if (d.field == Field::Month) p.month = *v;
      if (d.field == Field::Day) p.day = *v;
      if (d.field == Field::Minute) p.minute = *v;
      if (d.field == Field::Second) p.second = *v;
      if (d.field == Field::Hour24 || d.field == Field::Hour12) p.hour = *v;
      if (d.field == Field::SecondsOfDay) {
        // 45296 splits into 12 hours, 34 minutes and 56 seconds. 99999 gives 27 hours, which the
        // later hour check refuses.
        p.hour = *v / 3600;
        p.minute = *v % 3600 / 60;
        p.second = *v % 60;
      }
      return {};
    }
    case Field::MonthAbbrev: {
      static constexpr std::string_view kAbbrev[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};
      if (in.size() < 3) return invalid("expected month name");
      // Case is ignored and exactly three letters are taken, so March leaves ch for the next item.
      std::string three = base::ascii_lower(in.substr(0, 3));
      for (int m = 0; m < 12; ++m) {
        if (three == kAbbrev[m]) {
          p.month = m + 1;
          in.remove_prefix(3);
          return {};
        }
      }
      return invalid(fmt::format("unknown month: {}", in.substr(0, 3)));
    }
    case Field::MonthName: {
      static constexpr std::string_view kMonths[] = {
          "january", "february", "march",     "april",   "may",      "june",
          "july",    "august",   "september", "october", "november", "december"};
      // Lowering ASCII letters keeps the byte length, so the size of the matched name can be cut
      // from the original input.
      std::string l = base::ascii_lower(in);
      for (int m = 0; m < 12; ++m) {
        if (std::string_view(l).starts_with(kMonths[m])) {
          p.month = m + 1;
          in.remove_prefix(kMonths[m].size());
          return {};
        }
      }
      // Quotes up to ten bytes of the input, stepping back to the start of a character so that a
      // multi-byte UTF-8 sequence is not split. Shorter input is quoted whole.
      std::size_t n = std::min<std::size_t>(10, in.size());
      while (n < in.size() && n > 0 &&
             keldorn::base::is_utf8_continuation(static_cast<unsigned char>(in[n])))
        --n;
      return invalid(fmt::format("unknown month: {}", in.substr(0, n)));
    }
    case Field::RomanMonth: {
      static constexpr std::pair<std::string_view, int> kRoman[] = {
          {"XII", 12}, {"XI", 11}, {"X", 10}, {"IX", 9},  {"VIII", 8}, {"VII", 7},
          {"VI", 6},   {"V", 5},   {"IV", 4}, {"III", 3}, {"II", 2},   {"I", 1}};
      const std::string u = base::ascii_upper(in);
      for (auto [numeral, m] : kRoman) {
        if (std::string_view(u).starts_with(numeral)) {
          p.month = m;
          in.remove_prefix(numeral.size());
          return {};
        }
      }
      return invalid("invalid roman month");
    }
    case Field::Weekday: {
      // Full names come before abbreviations, or monday would match mon and leave day behind. The
      // weekday is not stored, so it is not compared with the date.
      static constexpr std::string_view kDays[] = {
          "monday", "friday", "sunday", "tuesday", "wednesday", "thursday", "saturday",
          "mon",    "tue",    "wed",    "thu",     "fri",       "sat",      "sun"};
      std::string l = base::ascii_lower(in);
      for (std::string_view name : kDays) {
        if (std::string_view(l).starts_with(name)) {
          in.remove_prefix(name.size());
          return {};
        }
      }
      return invalid("unknown weekday");
    }
    case Field::JulianDigits: {
      std::size_t n = 0;
      while (n < in.size() && base::is_ascii_digit(in[n])) ++n;
      if (n == 0) return invalid("expected digits");
      in.remove_prefix(n);
      return {};
    }
    case Field::Meridiem:
      if (in.size() < static_cast<std::size_t>(d.skip)) {
        return invalid(d.pm ? "expected PM marker" : "expected AM marker");
      }
      in.remove_prefix(static_cast<std::size_t>(d.skip));
      p.pm = d.pm;
      return {};
    case Field::Era:
      in.remove_prefix(std::min(in.size(), static_cast<std::size_t>(d.skip)));
      p.bc = d.pm;
      return {};
    case Field::TzHour: {
      bool negative = false;
      if (!in.empty() && (in[0] == '+' || in[0] == '-')) {
        negative = in[0] == '-';
        in.remove_prefix(1);
      }
      if (in.empty() || !base::is_ascii_digit(in[0]))
        return std::unexpected(path_error(PathErrorKind::InputTooShort));
      std::int64_t h = in[0] - '0';
      in.remove_prefix(1);
      if (!in.empty() && base::is_ascii_digit(in[0])) {
        h = h * 10 + (in[0] - '0');
        in.remove_prefix(1);
      }
      // Keeps the minutes that TZM may already have stored. If TZM read 30 and TZH now reads -05,
      // the total is 18000 + 1800 and the offset -19800.
      std::int64_t minutes = p.offset ? (std::abs(*p.offset) % 3600) / 60 : 0;
      std::int64_t total = h * 3600 + minutes * 60;
      p.offset_negative = negative;
      p.offset = static_cast<std::int32_t>(negative ? -total : total);
      return {};
    }
    case Field::TzMinute: {
      if (in.empty() || !base::is_ascii_digit(in[0]))
        return std::unexpected(path_error(PathErrorKind::InputTooShort));
      std::int64_t m = in[0] - '0';
      in.remove_prefix(1);
      if (!in.empty() && base::is_ascii_digit(in[0])) {
        m = m * 10 + (in[0] - '0');
        in.remove_prefix(1);
      }
      // Keeps the hours from TZH and gives the minutes the same sign: -05 followed by 30 makes
      // -19800. After -00 the stored hours are 0, yet offset_negative still turns 30 minutes into
      // -1800.
      std::int64_t hours = p.offset ? std::abs(*p.offset) / 3600 : 0;
      std::int64_t total = hours * 3600 + m * 60;
      p.offset = static_cast<std::int32_t>(p.offset_negative ? -total : total);
      return {};
    }
    case Field::Offset: {
      bool negative = false;
      if (!in.empty() && (in[0] == '+' || in[0] == '-')) {
        negative = in[0] == '-';
        in.remove_prefix(1);
      }
      // Unlike TZH this needs two hour digits, and minutes are read only after a colon. -03:30
      // gives -(10800 + 1800) = -12600, and +05 gives 18000.
      auto h = take_digits(in, 2, "field");
      if (!h) return std::unexpected(h.error());
      std::int64_t m = 0;
      if (!in.empty() && in[0] == ':') {
        in.remove_prefix(1);
        auto mm = take_digits(in, 2, "field");
        if (!mm) return std::unexpected(mm.error());
        m = *mm;
      }
      std::int64_t total = *h * 3600 + m * 60;
      p.offset = static_cast<std::int32_t>(negative ? -total : total);
      return {};
    }
  }
  return {};
}

// Years 0 to 9999 take four digits, others a sign and six: 44 becomes 0044 and -43 becomes
// -000043.
std::string template_year_text(std::int64_t year) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
  return fmt::format("{}{:06}", year < 0 ? '-' : '+', year < 0 ? -year : year);
}

}  // namespace

PathResult<DatetimeValue> parse_datetime_template(std::string_view input, std::string_view templ) {
  auto items = compile(templ);
  if (!items) return std::unexpected(std::move(items.error()));
  bool has_date = false;
  bool has_time = false;
  bool has_zone = false;
  for (const Item& item : *items) {
    if (item.kind != Item::Kind::Field) continue;
    has_date = has_date || item.directive->cls == FieldClass::Date;
    has_time = has_time || item.directive->cls == FieldClass::Time;
    has_zone = has_zone || item.directive->cls == FieldClass::Zone;
  }
  // The case of an empty template, or of one with nothing but literals and separators.
  if (!has_date && !has_time && !has_zone) {
    return std::unexpected(
        path_error(PathErrorKind::InvalidDatetimeTemplate, "template has no date or time fields"));
  }
  // An offset needs a time beside it. Past this line has_zone implies has_time, so the choice of
  // kind below need not consider a zoned date.
  if (has_zone && !has_time) return std::unexpected(path_error(PathErrorKind::ZonedButNotTimed));
  DatetimeKind kind = !has_date   ? (has_zone ? DatetimeKind::TimeTz : DatetimeKind::Time)
                      : !has_time ? DatetimeKind::Date
                      : has_zone  ? DatetimeKind::TimestampTz
                                  : DatetimeKind::Timestamp;

  std::string_view in = trim_unicode(input);
  Parsed p;
  for (const Item& item : *items) {
    switch (item.kind) {
      case Item::Kind::Separator:
        if (in.empty()) return std::unexpected(path_error(PathErrorKind::InputTooShort));
        if (in[0] != item.text[0]) {
          return std::unexpected(path_error(PathErrorKind::UnmatchedFormatCharacter,
                                            fmt::format("\"{}\"", item.text)));
        }
        in.remove_prefix(1);
        break;
      case Item::Kind::Literal:
        if (!in.starts_with(item.text)) {
          return std::unexpected(path_error(
              PathErrorKind::UnmatchedFormatCharacter,
              fmt::format("\"{}\"", item.text.empty() ? std::string() : item.text.substr(0, 1))));
        }
        in.remove_prefix(item.text.size());
        break;
      case Item::Kind::Field:
        if (auto ok = read_field(*item.directive, in, p); !ok) return std::unexpected(ok.error());
        break;
    }
  }
  // The template must account for the whole input; only the outer whitespace trimmed above is
  // forgiven.
  if (!in.empty()) return std::unexpected(path_error(PathErrorKind::TrailingCharacters));

  // A PM marker without an hour means noon; with neither of them the hour is 0.
  std::int64_t hour = p.hour.value_or(p.pm.value_or(false) ? 12 : 0);
  if (p.hour && p.pm) {
    // 12 AM becomes 0, 12 PM stays 12 and 3 PM becomes 15.
    if (!*p.pm && hour == 12) hour = 0;
    if (*p.pm && hour < 12) hour += 12;
  }
  std::int64_t minute = p.minute.value_or(0);
  std::int64_t second = p.second.value_or(0);
  std::int64_t fraction = p.fraction.value_or(0);
  // Missing date parts come from 1970-01-01, so a template of just MM that reads 05 gives
  // 1970-05-01.
  std::int64_t year = p.year.value_or(1970);
  // BC counting has no year 0, so 1 BC becomes year 0 and 44 BC becomes -43. The default year is
  // not shifted, only one that was read.
  if (p.year && p.bc.value_or(false)) year = 1 - year;
  std::int64_t month = p.month.value_or(1);
  std::int64_t day = p.day.value_or(1);

  // The month test must stand before days_in_month, so that && keeps an invalid month from
  // reaching it. The year is tested after the BC shift.
  bool date_ok = year >= -9999 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                 day <= sql::days_in_month(year, static_cast<std::uint32_t>(month));
  // Only upper limits are needed, since these values are built from digits and cannot be negative.
  // Hour 24 and second 60 are refused.
  bool time_ok = hour <= 23 && minute <= 59 && second <= 59;
  auto invalid = [](std::string text) {
    return std::unexpected(path_error(PathErrorKind::InvalidDatetimeInput, std::move(text)));
  };
  // The texts are formatted before the checks are acted on; one built from out-of-range fields is
  // dropped when its kind is refused below.
  std::string date_text = fmt::format("{}-{:02}-{:02}", template_year_text(year), month, day);
  std::string time_text =
      format_time_text(((hour * 60 + minute) * 60 + second) * 1'000'000 + fraction);
  std::string offset_text;
  // The sign is printed apart from the magnitude: -12600 becomes -03:30, and an offset of zero is
  // written +00:00.
  if (p.offset || has_zone) {
    std::int32_t o = p.offset.value_or(0);
    std::int64_t a = o < 0 ? -static_cast<std::int64_t>(o) : o;
    offset_text = fmt::format("{}{:02}:{:02}", o < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  }
  // Only the parts that the kind contains are checked and joined: a date ignores the time fields,
  // a time ignores the date fields, and a timestamp needs both to be in range.
  switch (kind) {
    case DatetimeKind::Date:
      if (!date_ok) return invalid("date: input is out of range");
      return DatetimeValue{date_text, kind};
    case DatetimeKind::Time:
    case DatetimeKind::TimeTz:
      if (!time_ok) return invalid("time: input is out of range");
      return DatetimeValue{time_text + (kind == DatetimeKind::TimeTz ? offset_text : ""), kind};
    default:
      if (!date_ok || !time_ok) return invalid("timestamp: input is out of range");
      return DatetimeValue{
          date_text + "T" + time_text + (kind == DatetimeKind::TimestampTz ? offset_text : ""),
          kind};
  }
}

}  // namespace keldorn::json_path
