/*
 * Turns an untemplated text into a canonical datetime value with its kind, or a
 * DatetimeFormatNotRecognized error. parse_datetime_auto first rewrites the trimmed text: a BC
 * year, then a trailing zone abbreviation or, when none was replaced, a numeric offset.
 * match_patterns reads the rewritten text strictly into Fields, and render_and_validate checks
 * those fields and prints them afresh. The rewriting steps only produce text, so an odd shape they
 * leave alone is still refused by the patterns. This code keeps no state of its own between calls.
 */
#include "sql-json-path/datetime/iso_datetime.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/types/unicode_space.h"
#include "sql-json-path/datetime/datetime_calendar.h"

namespace keldorn::json_path {

namespace {

struct FixedAbbreviation {
  std::string_view name;
  // Seconds, positive east of UTC: EST is -18000 and JST is 32400.
  std::int32_t offset;
};

// Abbreviations whose offset depends on the date, each with the zone whose periods carry
// it; searched in this order after the fixed ones.
struct DynamicAbbreviation {
  std::string_view name;
  // The name looked up in the zone database. When the database lacks it, the abbreviation stays in
  // the text and the patterns then refuse the whole input.
  std::string_view zone;
};

// The fixed table is searched first, so an entry here has no effect while the same name stands
// there. Two names may share a zone, as ANAST and ANAT do; the letters are passed along with the
// zone so that the lookup can tell them apart.
constexpr DynamicAbbreviation kDynamicAbbreviations[] = {
    {"ART", "America/Argentina/Buenos_Aires"},
    {"ARST", "America/Argentina/Buenos_Aires"},
    {"CLT", "America/Santiago"},
    {"GYT", "America/Guyana"},
    {"PYT", "America/Asuncion"},
    {"VET", "America/Caracas"},
    {"DAVT", "Antarctica/Davis"},
    {"MAWT", "Antarctica/Mawson"},
    {"AMST", "Asia/Yerevan"},
    {"ANAST", "Asia/Anadyr"},
    {"ANAT", "Asia/Anadyr"},
    {"AZST", "Asia/Baku"},
    {"AZT", "Asia/Baku"},
    {"GEST", "Asia/Tbilisi"},
    {"GET", "Asia/Tbilisi"},
    {"IRKST", "Asia/Irkutsk"},
    {"IRKT", "Asia/Irkutsk"},
    {"KGT", "Asia/Bishkek"},
    {"KRAST", "Asia/Krasnoyarsk"},
    {"KRAT", "Asia/Krasnoyarsk"},
    {"LKT", "Asia/Colombo"},
    {"MAGST", "Asia/Magadan"},
    {"MAGT", "Asia/Magadan"},
    {"NOVST", "Asia/Novosibirsk"},
    {"NOVT", "Asia/Novosibirsk"},
    {"OMSST", "Asia/Omsk"},
    {"OMST", "Asia/Omsk"},
    {"PETST", "Asia/Kamchatka"},
    {"PETT", "Asia/Kamchatka"},
    {"SGT", "Asia/Singapore"},
    {"TMT", "Asia/Ashgabat"},
    {"ULAT", "Asia/Ulaanbaatar"},
    {"VLAST", "Asia/Vladivostok"},
    {"VLAT", "Asia/Vladivostok"},
    {"YAKST", "Asia/Yakutsk"},
    {"YAKT", "Asia/Yakutsk"},
    {"YEKT", "Asia/Yekaterinburg"},
    {"FKST", "Atlantic/Stanley"},
    {"FKT", "Atlantic/Stanley"},
    {"LHDT", "Australia/Lord_Howe"},
    {"MSK", "Europe/Moscow"},
    {"VOLT", "Europe/Volgograd"},
    {"IOT", "Indian/Chagos"},
    {"CKT", "Pacific/Rarotonga"},
    {"EASST", "Pacific/Easter"},
    {"EAST", "Pacific/Easter"},
    {"KOST", "Pacific/Kosrae"},
    {"LINT", "Pacific/Kiritimati"},
    {"NUT", "Pacific/Niue"},
    {"TKT", "Pacific/Fakaofo"},
};

// The sign of the hour covers the minutes too: hm(-3, 30) is -(10800 + 1800) = -12600, not -9000.
// An offset between -1 hour and 0 cannot be written this way, as h would be 0 and the result
// positive.
constexpr std::int32_t hm(int h, int m) {
  return h < 0 ? -(-h * 3600 + m * 60) : h * 3600 + m * 60;
}

// Searched in this order; the first match wins.
constexpr FixedAbbreviation kFixedAbbreviations[] = {
    {"EAT", hm(3, 0)},     {"SAST", hm(2, 0)},    {"WAT", hm(1, 0)},    {"ACT", hm(-5, 0)},
    {"AKDT", hm(-8, 0)},   {"AKST", hm(-9, 0)},   {"BOT", hm(-4, 0)},   {"BRA", hm(-3, 0)},
    {"BRST", hm(-2, 0)},   {"BRT", hm(-3, 0)},    {"COT", hm(-5, 0)},   {"CDT", hm(-5, 0)},
    {"CLST", hm(-3, 0)},   {"CST", hm(-6, 0)},    {"EDT", hm(-4, 0)},   {"EGST", hm(0, 0)},
    {"EGT", hm(-1, 0)},    {"EST", hm(-5, 0)},    {"FNT", hm(-2, 0)},   {"FNST", hm(-1, 0)},
    {"GFT", hm(-3, 0)},    {"MDT", hm(-6, 0)},    {"MST", hm(-7, 0)},   {"NDT", hm(-2, 30)},
    {"NFT", hm(-3, 30)},   {"NST", hm(-3, 30)},   {"PET", hm(-5, 0)},   {"PDT", hm(-7, 0)},
    {"PMDT", hm(-2, 0)},   {"PMST", hm(-3, 0)},   {"PST", hm(-8, 0)},   {"PYST", hm(-3, 0)},
    {"UYST", hm(-2, 0)},   {"UYT", hm(-3, 0)},    {"WGST", hm(-2, 0)},  {"WGT", hm(-3, 0)},
    {"DDUT", hm(10, 0)},   {"AFT", hm(4, 30)},    {"ALMT", hm(6, 0)},   {"ALMST", hm(7, 0)},
    {"AMT", hm(-4, 0)},    {"BDT", hm(6, 0)},     {"BNT", hm(8, 0)},    {"BORT", hm(8, 0)},
    {"BTT", hm(6, 0)},     {"CCT", hm(8, 0)},     {"HKT", hm(8, 0)},    {"ICT", hm(7, 0)},
    {"IDT", hm(3, 0)},     {"IRT", hm(3, 30)},    {"IST", hm(2, 0)},    {"JAYT", hm(9, 0)},
    {"JST", hm(9, 0)},     {"KDT", hm(10, 0)},    {"KGST", hm(6, 0)},   {"KST", hm(9, 0)},
    {"MMT", hm(6, 30)},    {"MYT", hm(8, 0)},     {"NPT", hm(5, 45)},   {"PHT", hm(8, 0)},
    {"PKT", hm(5, 0)},     {"PKST", hm(6, 0)},    {"TJT", hm(5, 0)},    {"ULAST", hm(9, 0)},
    {"UZST", hm(6, 0)},    {"UZT", hm(5, 0)},     {"XJT", hm(6, 0)},    {"YEKST", hm(6, 0)},
    {"ADT", hm(-3, 0)},    {"AST", hm(-4, 0)},    {"AZOST", hm(0, 0)},  {"AZOT", hm(-1, 0)},
    {"ACSST", hm(10, 30)}, {"ACDT", hm(10, 30)},  {"ACST", hm(9, 30)},  {"ACWST", hm(8, 45)},
    {"AESST", hm(11, 0)},  {"AEDT", hm(11, 0)},   {"AEST", hm(10, 0)},  {"AWSST", hm(9, 0)},
    {"AWST", hm(8, 0)},    {"CADT", hm(10, 30)},  {"CAST", hm(9, 30)},  {"LHST", hm(10, 30)},
    {"LIGT", hm(10, 0)},   {"NZT", hm(12, 0)},    {"SADT", hm(10, 30)}, {"WADT", hm(8, 0)},
    {"WAST", hm(7, 0)},    {"WDT", hm(9, 0)},     {"GMT", hm(0, 0)},    {"UCT", hm(0, 0)},
    {"UT", hm(0, 0)},      {"UTC", hm(0, 0)},     {"Z", hm(0, 0)},      {"ZULU", hm(0, 0)},
    {"BST", hm(1, 0)},     {"BDST", hm(2, 0)},    {"CEST", hm(2, 0)},   {"CET", hm(1, 0)},
    {"CETDST", hm(2, 0)},  {"EEST", hm(3, 0)},    {"EET", hm(2, 0)},    {"EETDST", hm(3, 0)},
    {"FET", hm(3, 0)},     {"MEST", hm(2, 0)},    {"MESZ", hm(2, 0)},   {"MET", hm(1, 0)},
    {"METDST", hm(2, 0)},  {"MEZ", hm(1, 0)},     {"MSD", hm(4, 0)},    {"WET", hm(0, 0)},
    {"WETDST", hm(1, 0)},  {"CXT", hm(7, 0)},     {"MUT", hm(4, 0)},    {"MUST", hm(5, 0)},
    {"MVT", hm(5, 0)},     {"RET", hm(4, 0)},     {"SCT", hm(4, 0)},    {"TFT", hm(5, 0)},
    {"CHADT", hm(13, 45)}, {"CHAST", hm(12, 45)}, {"CHUT", hm(10, 0)},  {"FJST", hm(13, 0)},
    {"FJT", hm(12, 0)},    {"GALT", hm(-6, 0)},   {"GAMT", hm(-9, 0)},  {"GILT", hm(12, 0)},
    {"HST", hm(-10, 0)},   {"MART", hm(-9, 30)},  {"MHT", hm(12, 0)},   {"MPT", hm(10, 0)},
    {"NZDT", hm(13, 0)},   {"NZST", hm(12, 0)},   {"PGT", hm(10, 0)},   {"PONT", hm(11, 0)},
    {"PWT", hm(9, 0)},     {"TAHT", hm(-10, 0)},  {"TOT", hm(13, 0)},   {"TRUT", hm(10, 0)},
    {"TVT", hm(12, 0)},    {"VUT", hm(11, 0)},    {"WAKT", hm(12, 0)},  {"WFT", hm(12, 0)},
    {"YAPT", hm(10, 0)}};

// The result is a view into s and lives no longer than the caller's text.
std::string_view trim_end_blanks(std::string_view s) {
  while (!s.empty() && base::is_ascii_space_no_vtab(s.back())) s.remove_suffix(1);
  return s;
}

// Field readers over a cursor; each returns false without a match.
struct Cursor {
  // A failed reader may leave the cursor moved part of the way, so each new attempt at a text
  // starts from a fresh Cursor.
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool literal(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // 1..max digits.
  std::optional<std::int64_t> number(std::size_t max) {
    // Stops after max digits without looking at what follows, so a fifth year digit is left for
    // the next literal to trip over. The callers ask for 9 digits at most, which cannot overflow
    // v.
    std::size_t start = i;
    std::int64_t v = 0;
    while (i < s.size() && base::is_ascii_digit(s[i]) && i - start < max)
      v = v * 10 + (s[i++] - '0');
    if (i == start) return std::nullopt;
    return v;
  }
};

// The fields that are set mirror the kind returned beside them: a Timestamp has date and time, and
// the two kinds with a zone also have an offset.
struct Fields {
  std::optional<CalendarDate> date;
  std::optional<std::int64_t> time_nanos;
  std::optional<std::int32_t> offset;
};

// Reads an optional sign, a year of 1 to 4 digits, then month and day of 1 or 2 digits. Only the
// shape is checked, so month 13 passes here and is refused later by calendar_valid. The year is
// already astronomical at this point, with 0 standing for 1 BC.
bool read_date(Cursor& c, CalendarDate& d) {
  bool negative = false;
  if (c.literal('-')) {
    negative = true;
  } else {
    c.literal('+');
  }
  auto y = c.number(4);
  if (!y || !c.literal('-')) return false;
  auto m = c.number(2);
  if (!m || !c.literal('-')) return false;
  auto day = c.number(2);
  if (!day) return false;
  d = CalendarDate{static_cast<std::int32_t>(negative ? -*y : *y), static_cast<std::uint32_t>(*m),
                   static_cast<std::uint32_t>(*day)};
  return true;
}

// Hours, minutes and seconds are all required, so "12:30" does not match. Their ranges are checked
// here, which keeps the nanoseconds below one day.
bool read_time(Cursor& c, std::int64_t& nanos) {
  auto h = c.number(2);
  if (!h || *h > 23 || !c.literal(':')) return false;
  auto m = c.number(2);
  if (!m || *m > 59 || !c.literal(':')) return false;
  auto s = c.number(2);
  if (!s || *s > 59) return false;
  nanos = ((*h * 60 + *m) * 60 + *s) * 1'000'000'000;
  std::size_t save = c.i;
  if (c.literal('.')) {
    std::size_t start = c.i;
    auto f = c.number(9);
    if (!f) {
      // A point with no digits after it is handed back and the time still counts as read. The
      // caller then finds the point left over and refuses the text.
      c.i = save;
      return true;
    }
    std::int64_t v = *f;
    // Scales the digits read up to nanoseconds: ".25" reads 25 from two digits and is multiplied
    // by ten seven times, giving 250,000,000. A tenth digit is not consumed, so such a text fails
    // to match.
    for (std::size_t k = c.i - start; k < 9; ++k) v *= 10;
    nanos += v;
  }
  return true;
}

// Needs a sign, hours, a colon and minutes, which is why shorter offsets are expanded before
// matching. "-05:30" gives -(18000 + 1800) = -19800.
bool read_offset(Cursor& c, std::int32_t& offset) {
  if (c.i >= c.s.size() || (c.s[c.i] != '+' && c.s[c.i] != '-')) return false;
  bool negative = c.s[c.i++] == '-';
  auto h = c.number(2);
  if (!h || !c.literal(':')) return false;
  auto m = c.number(2);
  if (!m || *m > 59) return false;
  std::int64_t total = *h * 3600 + *m * 60;
  offset = static_cast<std::int32_t>(negative ? -total : total);
  return true;
}

// The shapes the patterns accept: date, time[offset], date (' '|'T') time[offset].
std::optional<std::pair<Fields, DatetimeKind>> match_patterns(std::string_view text) {
  {
    // Every shape must use up the whole text, hence the done() tests. "2024-01-31T09:30:00" reads
    // as a date here but has text left, so it goes on to the later shapes.
    Cursor c{text};
    CalendarDate d;
    if (read_date(c, d) && c.done()) return std::pair{Fields{d, {}, {}}, DatetimeKind::Date};
  }
  {
    Cursor c{text};
    std::int64_t t = 0;
    if (read_time(c, t)) {
      if (c.done()) return std::pair{Fields{{}, t, {}}, DatetimeKind::Time};
      std::int32_t o = 0;
      if (read_offset(c, o) && c.done()) return std::pair{Fields{{}, t, o}, DatetimeKind::TimeTz};
    }
  }
  {
    Cursor c{text};
    CalendarDate d;
    std::int64_t t = 0;
    if (read_date(c, d) && (c.literal(' ') || c.literal('T')) && read_time(c, t)) {
      if (c.done()) return std::pair{Fields{d, t, {}}, DatetimeKind::Timestamp};
      std::int32_t o = 0;
      if (read_offset(c, o) && c.done())
        return std::pair{Fields{d, t, o}, DatetimeKind::TimestampTz};
    }
  }
  return std::nullopt;
}

// Expects nanoseconds within one day. 34,200,500,000,000 becomes "09:30:00.5": the fraction is
// padded to nine digits and then loses its trailing zeros. The test for a zero fraction also
// ensures that the loop meets a nonzero digit before the string runs out.
std::string nanos_time_text(std::int64_t nanos) {
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t fraction = nanos % 1'000'000'000;
  std::string out =
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  if (fraction != 0) {
    std::string f = fmt::format("{:09}", fraction);
    while (f.back() == '0') f.pop_back();
    out += '.' + f;
  }
  return out;
}

// The month range is tested before the table is indexed with month - 1. The leap rule also holds
// for years at or below 0, since the remainder of a negative multiple of 4 is 0 too: year 0 and
// year -4 have a 29 February, 1900 has none.
bool calendar_valid(const CalendarDate& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= (d.month == 2 && d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0)
                       ? 29u
                       : std::array<std::uint32_t, 12>{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30,
                                                       31}[d.month - 1]);
}

// Builds the canonical text from the fields rather than from the input, so the input's spelling (a
// space for 'T', one-digit months, trailing zeros) does not survive. The kinds with a date are
// then read back from that text, so a value the later conversions cannot take is refused here.
std::optional<DatetimeValue> render_and_validate(const Fields& f, DatetimeKind kind) {
  std::string text;
  if (f.date) {
    if (!calendar_valid(*f.date)) return std::nullopt;
    text = format_date_text(*f.date);
  }
  if (f.time_nanos) {
    if (f.date) text += 'T';
    text += nanos_time_text(*f.time_nanos);
  }
  if (f.offset) text += format_offset(*f.offset);
  switch (kind) {
    case DatetimeKind::Date:
      if (!pg_date_from_text(text)) return std::nullopt;
      break;
    case DatetimeKind::Timestamp:
      if (!pg_timestamp_text_to_micros(text)) return std::nullopt;
      break;
    case DatetimeKind::TimestampTz: {
      // The offset is split off again because the conversion takes the local text and the offset
      // as separate arguments.
      auto split = split_offset(text);
      if (!split || !timestamptz_text_to_micros(split->first, split->second)) return std::nullopt;
      break;
    }
    // Time and timetz carry no date and get no read-back; read_time has already bounded the time
    // of day.
    default:
      break;
  }
  return DatetimeValue{std::move(text), kind};
}

// "-Y-..." with Y a BC year becomes the astronomical year 1 - Y.
std::string rewrite_bc_year(std::string_view text) {
  // Text that does not have the BC shape is returned unchanged, and the patterns decide about it.
  if (!text.starts_with('-')) return std::string(text);
  std::size_t dash = text.find('-', 1);
  if (dash == std::string_view::npos || dash < 2) return std::string(text);
  std::string_view year = text.substr(1, dash - 1);
  if (year.starts_with('+')) year.remove_prefix(1);
  // Ten digits at most keep y well inside 64 bits, so the INT32_MAX test below sees a true value.
  if (year.empty() || year.size() > 10) return std::string(text);
  std::int64_t y = 0;
  for (char c : year) {
    if (!base::is_ascii_digit(c)) return std::string(text);
    y = y * 10 + (c - '0');
  }
  if (y > INT32_MAX) return std::string(text);
  // 44 BC arrives as "-44-03-15" and leaves as "-43-03-15". 1 BC, "-1-01-01", becomes
  // "0000-01-01", which has no sign, hence the separate form.
  std::string head = y >= 2 ? fmt::format("-{}", y - 1) : fmt::format("{:04}", 1 - y);
  // trim_end_blanks returns a view of the joined temporary, so the copy has to be made within this
  // same expression.
  return std::string(trim_end_blanks(head + std::string(text.substr(dash))));
}

// The local date and time the text before a zone abbreviation reads as: an ISO date and
// time, the same with its spaces read as 'T', a timestamp text, or a time of day on
// 0000-01-01, tried in that order.
std::optional<CalendarDateTime> reference_datetime(std::string_view before) {
  // Requires a 'T' and no offset, since what follows the time here is the abbreviation itself.
  // Digits below a microsecond are dropped, which matters little as the result only serves to look
  // up an offset.
  auto iso = [](std::string_view text) -> std::optional<CalendarDateTime> {
    Cursor c{text};
    CalendarDate d;
    std::int64_t nanos = 0;
    if (read_date(c, d) && c.literal('T') && read_time(c, nanos) && c.done()) {
      return CalendarDateTime{d, nanos / 1000};
    }
    return std::nullopt;
  };
  if (auto found = iso(before)) return found;
  std::string with_t(before);
  std::replace(with_t.begin(), with_t.end(), ' ', 'T');
  if (auto found = iso(with_t)) return found;
  if (auto found = parse_pg_timestamp_text(before)) return found;
  if (auto nanos = time_of_day_nanos(before)) {
    return CalendarDateTime{CalendarDate{0, 1, 1}, *nanos / 1000};
  }
  return std::nullopt;
}

// The offset a date-dependent abbreviation has at a local date and time: that of the
// zone's nearest period carrying it, else the zone's own offset there; none when the
// database lacks the zone.
std::optional<std::int32_t> dynamic_abbreviation_offset(const DynamicAbbreviation& a,
                                                        std::string_view letters,
                                                        const CalendarDateTime& local) {
  // A missing zone gives no offset, unlike a zone that merely has no period for the letters, which
  // falls back to the zone's own offset below.
  const sql::TimeZoneHandle zone = sql::find_named_zone(a.zone);
  if (!zone) return std::nullopt;
  const std::int32_t offset = zone_offset_at_local(*zone, local);
  constexpr std::int64_t kEpoch2000 = 946'684'800;  // 2000-01-01 in Unix seconds
  // Treats the local time as if it were UTC, in Unix seconds; pg_day_number counts days from
  // 2000-01-01, hence the added epoch. 2024-01-01 00:00 is day 8766, so 757,382,400 + 946,684,800
  // = 1,704,067,200. Taking away the zone's offset, say 10800, yields the true instant
  // 1,704,056,400 that the period search needs.
  const std::int64_t local_seconds =
      pg_day_number(local.date) * 86'400 + local.time / 1'000'000 + kEpoch2000;
  return sql::named_zone_abbreviation_offset(a.zone, local_seconds - offset, letters)
      .value_or(offset);
}

// A trailing run of letters naming a zone abbreviation becomes its offset.
std::optional<std::string> replace_zone_abbreviation(std::string_view text) {
  // The letters must touch the time: "09:30:00EST" is split into "09:30:00" and "EST", while a
  // blank before the letters leaves the text unreplaced and so unrecognised.
  std::size_t start = text.size();
  while (start > 0 && base::is_ascii_letter(text[start - 1])) --start;
  std::string_view letters = text.substr(start);
  std::string_view before = text.substr(0, start);
  if (letters.empty() || before.empty() || base::is_ascii_space_no_vtab(before.back()))
    return std::nullopt;
  // Required even for a fixed abbreviation, where the value goes unused: letters are replaced only
  // after something that reads as a date and time.
  const std::optional<CalendarDateTime> local = reference_datetime(before);
  if (!local) return std::nullopt;
  for (const FixedAbbreviation& a : kFixedAbbreviations) {
    if (base::ascii_iequals(a.name, letters)) return std::string(before) + format_offset(a.offset);
  }
  for (const DynamicAbbreviation& a : kDynamicAbbreviations) {
    if (!base::ascii_iequals(a.name, letters)) continue;
    const std::optional<std::int32_t> offset = dynamic_abbreviation_offset(a, letters, *local);
    // Ends the search instead of trying further entries, so the first entry with the name is
    // decisive.
    if (!offset) return std::nullopt;
    return std::string(before) + format_offset(*offset);
  }
  return std::nullopt;
}

// "+5", " 5", "-0530" and the like after a time become "+05:00" forms; nullopt to keep
// the text, an error text when the offset cannot be read.
std::optional<std::optional<std::string>> normalize_numeric_offset(std::string_view text) {
  // Searches backwards for a sign, at index 8 or later because "HH:MM:SS" fills the first eight
  // places. A colon must come before it, which keeps the dashes of a date from being taken for an
  // offset, as in "-2024-01-31" where the last dash is at index 8.
  std::optional<std::size_t> sign;
  for (std::size_t i = text.size(); i-- > 8;) {
    char c = text[i];
    if ((c != '+' && c != '-') || i + 1 == text.size()) continue;
    if (text.substr(0, i).find(':') == std::string_view::npos) continue;
    char prev = text[i - 1];
    if (!base::is_ascii_digit(prev) && prev != ' ') continue;
    if (text.substr(i + 1).find_first_not_of("0123456789:") != std::string_view::npos) continue;
    sign = i;
    break;
  }
  char sign_char = '+';
  std::size_t value_start = 0;
  std::size_t head_end = 0;
  if (sign) {
    sign_char = text[*sign];
    value_start = *sign + 1;
    head_end = *sign;
  } else {
    // Without a sign, an offset can only be the digits after the last blank, and it counts as
    // positive. In "2024-01-31 09:30:00" the part before that blank has no colon, so the time
    // itself is not mistaken for an offset.
    std::size_t ws = text.find_last_of(" \t\n\f\r");
    if (ws == std::string_view::npos || ws < 8) return std::nullopt;
    if (text.substr(0, ws).find(':') == std::string_view::npos) return std::nullopt;
    std::string_view after = text.substr(ws + 1);
    if (after.empty() || after.find_first_not_of("0123456789:") != std::string_view::npos) {
      return std::nullopt;
    }
    if (std::count(after.begin(), after.end(), ':') > 1) return std::nullopt;
    // Goes back over the whole run of blanks, so "09:30:00   5" becomes "09:30:00+05:00" with no
    // gap, as the patterns allow none.
    std::size_t run = ws;
    while (run > 0 && base::is_ascii_space_no_vtab(text[run - 1])) --run;
    value_start = ws + 1;
    head_end = run;
  }
  std::string_view value = text.substr(value_start);
  std::size_t colon = value.find(':');
  std::string_view hours = value.substr(0, colon);
  std::string_view minutes =
      colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  if (minutes.find(':') != std::string_view::npos || hours.empty() ||
      hours.find_first_not_of("0123456789") != std::string_view::npos ||
      minutes.find_first_not_of("0123456789") != std::string_view::npos || hours.size() > 2 ||
      minutes.size() > 2) {
    // An engaged outer optional holding an empty inner one: an offset was found but cannot be
    // read, so the caller refuses the text at once. A bare nullopt, as returned above, means leave
    // the text as it is.
    return std::optional<std::string>();
  }
  int h = std::stoi(std::string(hours));
  int m = minutes.empty() ? 0 : std::stoi(std::string(minutes));
  // The two-digit limit above keeps stoi in range. The widest offset accepted is 15:59 on either
  // side.
  if (h >= 16 || m >= 60) return std::optional<std::string>();
  return std::optional<std::string>(
      fmt::format("{}{}{:02}:{:02}", trim_end_blanks(text.substr(0, head_end)), sign_char, h, m));
}

}  // namespace

// Indexed by the enumerator's value, so the names must stay in the order of DatetimeKind, and a
// new kind needs an entry here.
std::string_view datetime_kind_name(DatetimeKind kind) {
  static constexpr std::string_view kNames[] = {"date", "time", "timetz", "timestamp",
                                                "timestamptz"};
  return kNames[static_cast<std::size_t>(kind)];
}

PathResult<DatetimeValue> parse_datetime_auto(std::string_view input) {
  std::string_view trimmed = sql::parser::trim_unicode(input);
  // Quotes the trimmed input and not the rewritten text, so the message shows what the caller
  // wrote.
  auto not_recognized = [&] {
    return std::unexpected(
        path_error(PathErrorKind::DatetimeFormatNotRecognized, fmt::format("\"{}\"", trimmed)));
  };
  // Must come before the abbreviation step, which reads the text as a date to find an offset and
  // expects the astronomical year.
  std::string text = rewrite_bc_year(trimmed);
  if (auto replaced = replace_zone_abbreviation(text)) {
    // An abbreviation has already become a complete offset, so the numeric step is skipped after
    // it. "2024-01-31 09:30:00.5 5" takes the other branch, becomes "2024-01-31 09:30:00.5+05:00"
    // and matches as a TimestampTz.
    text = std::move(*replaced);
  } else if (auto normalized = normalize_numeric_offset(text)) {
    if (!*normalized) return not_recognized();
    text = std::move(**normalized);
  }
  auto matched = match_patterns(text);
  if (!matched) return not_recognized();
  auto value = render_and_validate(matched->first, matched->second);
  if (!value) return not_recognized();
  return *value;
}

}  // namespace keldorn::json_path
