/*
 * Converts between datetime text, calendar fields and microsecond instants, and moves instants
 * between UTC and local time. Reading is layered: the parse functions check the form, ymd_in_range
 * checks the calendar fields, and date_in_range or pg_instant applies the exact limits. Day
 * numbers come from the sql calendar, which counts from 1970, and are shifted by kPgEpochDays.
 * Sums that can pass 64 bits are taken in __int128 and compared with the limits before they are
 * narrowed.
 */
#include "sql-json-path/datetime/datetime_calendar.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"

namespace keldorn::json_path {

namespace {

constexpr std::int64_t kPgEpochDays = 10957;  // 2000-01-01 in days since 1970-01-01
// Inclusive: the day number of 5874897-12-31, counting -4713-11-24 as day 0.
constexpr std::int64_t kMaxJulianDay = 2147483493;
constexpr std::int64_t kJulianOfPgEpoch = 2451545;

// Does not check its input: callers test for digits and bound the length first. Ten digits, the
// longest accepted here, fit easily in 64 bits.
std::int64_t digits_value(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// C++ division truncates toward zero, which would put instants before 2000 on the wrong day. Here
// -1 divided by a day's microseconds gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Years above 9000 take the rules of a year of the same 400-year cycle phase.
std::int64_t folded_year(std::int64_t year) {
  if (year <= 9000) return year;
  // 9200 is a multiple of 400, so leap years and weekdays stay the same: 9001 becomes 9401.
  // Results lie in 9200 to 9599.
  return 9200 + ((year % 400) + 400) % 400;
}

}  // namespace

// Negative before 2000: 1999-12-31 is 10956 days after 1970-01-01 and so gives -1.
std::int64_t pg_day_number(const CalendarDate& d) {
  return sql::days_from_civil(d.year, d.month, d.day) - kPgEpochDays;
}

CalendarDate date_from_pg_day(std::int64_t day) {
  auto c = sql::civil_from_days(day + kPgEpochDays);
  return CalendarDate{static_cast<std::int32_t>(c.year), c.month, c.day};
}

namespace {

// A coarse check that still admits a few days outside the limits, such as -4713-11-01 or
// 5874898-01-01. Dates are narrowed further by date_in_range, timestamps by pg_instant. The month
// is tested first, so days_in_month gets only 1 to 12.
bool ymd_in_range(const CalendarDate& d) {
  if (d.month < 1 || d.month > 12) return false;
  if (d.day < 1 || d.day > sql::days_in_month(d.year, d.month)) return false;
  if (d.year < -4713 || (d.year == -4713 && d.month < 11)) return false;
  if (d.year > 5874898 || (d.year == 5874898 && d.month >= 6)) return false;
  return true;
}

}  // namespace

bool date_in_range(const CalendarDate& d) {
  if (!ymd_in_range(d)) return false;
  // -4713-11-23 passes the field check but gives -1 here and is refused.
  std::int64_t julian = pg_day_number(d) + kJulianOfPgEpoch;
  return julian >= 0 && julian <= kMaxJulianDay;
}

// Checks the form only, so month 13 or day 99 is returned as read; callers must apply a range
// check.
std::optional<CalendarDate> parse_pg_date_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The search starts after the sign, so in -0044-03-15 it finds the dash at index 5, not the
  // leading minus.
  std::size_t dash = text.find('-', i);
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view year = text.substr(i, dash - i);
  // The length limit keeps digits_value from overflowing; the 32-bit test below then refuses years
  // such as 9999999999.
  if (!base::is_ascii_digits(year) || year.size() > 10) return std::nullopt;
  std::int64_t y = digits_value(year);
  if (negative) y = -y;
  if (y < INT32_MIN || y > INT32_MAX) return std::nullopt;
  std::string_view rest = text.substr(dash + 1);
  if (rest.size() != 5 || rest[2] != '-') return std::nullopt;
  std::string_view month = rest.substr(0, 2);
  std::string_view day = rest.substr(3, 2);
  if (!base::is_ascii_digits(month) || !base::is_ascii_digits(day)) return std::nullopt;
  return CalendarDate{static_cast<std::int32_t>(y), static_cast<std::uint32_t>(digits_value(month)),
                      static_cast<std::uint32_t>(digits_value(day))};
}

std::optional<CalendarDate> pg_date_from_text(std::string_view text) {
  auto d = parse_pg_date_text(text);
  if (!d || !date_in_range(*d)) return std::nullopt;
  return d;
}

// Takes one T or one space between date and time, and an hour of at most 23. The result may still
// lie outside the timestamp range, which pg_instant decides.
std::optional<CalendarDateTime> parse_pg_timestamp_text(std::string_view text) {
  std::size_t cut = text.find_first_of("T ");
  if (cut == std::string_view::npos) return std::nullopt;
  std::string_view time = text.substr(cut + 1);
  if (time.find_first_of("T ") != std::string_view::npos) return std::nullopt;
  auto date = parse_pg_date_text(text.substr(0, cut));
  if (!date || !ymd_in_range(*date)) return std::nullopt;
  if (time.size() < 8 || time[2] != ':' || time[5] != ':') return std::nullopt;
  std::string_view hh = time.substr(0, 2);
  std::string_view mm = time.substr(3, 2);
  std::string_view ss = time.substr(6, 2);
  if (!base::is_ascii_digits(hh) || !base::is_ascii_digits(mm) || !base::is_ascii_digits(ss))
    return std::nullopt;
  std::int64_t h = digits_value(hh);
  std::int64_t m = digits_value(mm);
  std::int64_t s = digits_value(ss);
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  std::int64_t micros = ((h * 60 + m) * 60 + s) * 1'000'000;
  std::string_view fraction = time.substr(8);
  if (!fraction.empty()) {
    if (fraction[0] != '.') return std::nullopt;
    fraction.remove_prefix(1);
    if (!base::is_ascii_digits(fraction) || fraction.size() > 6) return std::nullopt;
    std::int64_t f = digits_value(fraction);
    // Scales the fraction to microseconds by its digit count: .5 reads as 5 and becomes 500000.
    for (std::size_t k = fraction.size(); k < 6; ++k) f *= 10;
    micros += f;
  }
  return CalendarDateTime{*date, micros};
}

std::optional<std::int64_t> time_of_day_nanos(std::string_view text) {
  if (text == "24:00:00") return std::int64_t{86'400'000'000'000};
  // A fraction of zeros is still the end of the day, while 24:00:00.1 falls through and fails the
  // hour limit below.
  if (text.starts_with("24:00:00.") && text.size() > 9 &&
      text.substr(9).find_first_not_of('0') == std::string_view::npos) {
    return std::int64_t{86'400'000'000'000};
  }
  if (text.size() < 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  std::string_view hh = text.substr(0, 2);
  std::string_view mm = text.substr(3, 2);
  std::string_view ss = text.substr(6, 2);
  if (!base::is_ascii_digits(hh) || !base::is_ascii_digits(mm) || !base::is_ascii_digits(ss))
    return std::nullopt;
  std::int64_t h = digits_value(hh);
  std::int64_t m = digits_value(mm);
  std::int64_t s = digits_value(ss);
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  std::int64_t nanos = ((h * 60 + m) * 60 + s) * 1'000'000'000;
  std::string_view fraction = text.substr(8);
  if (!fraction.empty()) {
    if (fraction[0] != '.') return std::nullopt;
    fraction.remove_prefix(1);
    if (!base::is_ascii_digits(fraction) || fraction.size() > 9) return std::nullopt;
    std::int64_t f = digits_value(fraction);
    // Scales to nanoseconds: .25 reads as 25 and becomes 250000000.
    for (std::size_t k = fraction.size(); k < 9; ++k) f *= 10;
    nanos += f;
  }
  return nanos;
}

std::optional<std::int64_t> pg_instant(const CalendarDateTime& dt) {
  // Needs 128 bits, as a date in year 5874897 comes to about 1.9e20 microseconds.
  __int128 v = static_cast<__int128>(pg_day_number(dt.date)) * kMicrosPerDay + dt.time;
  if (v < kMinTimestampMicros || v >= kEndTimestampMicros) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> pg_timestamp_text_to_micros(std::string_view text) {
  auto dt = parse_pg_timestamp_text(text);
  if (!dt) return std::nullopt;
  return pg_instant(*dt);
}

std::optional<std::int64_t> timestamptz_text_to_micros(std::string_view text,
                                                       std::int32_t offset_seconds) {
  auto local = pg_timestamp_text_to_micros(text);
  if (!local) return std::nullopt;
  // A positive offset is ahead of UTC, so it is subtracted: 12:00 at +02:00 is 10:00 UTC. Both the
  // local and the UTC reading must be in range, so 294276-12-31T23:00:00 at -02:00 gives nothing.
  __int128 v = static_cast<__int128>(*local) - static_cast<__int128>(offset_seconds) * 1'000'000;
  if (v < kMinTimestampMicros || v >= kEndTimestampMicros) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<CalendarDateTime> pg_micros_to_datetime(std::int64_t micros) {
  std::int64_t day = floor_div(micros, kMicrosPerDay);
  // Flooring keeps the time of day non-negative: -1 gives day -1 and 86399999999, that is
  // 1999-12-31T23:59:59.999999.
  CalendarDateTime dt{date_from_pg_day(day), micros - day * kMicrosPerDay};
  if (!ymd_in_range(dt.date)) return std::nullopt;
  return dt;
}

std::optional<std::int32_t> parse_offset_text(std::string_view text) {
  if (text.size() != 6 && text.size() != 9) return std::nullopt;
  if (text[0] != '+' && text[0] != '-') return std::nullopt;
  if (text[3] != ':' || (text.size() == 9 && text[6] != ':')) return std::nullopt;
  std::string_view hh = text.substr(1, 2);
  std::string_view mm = text.substr(4, 2);
  std::string_view ss = text.size() == 9 ? text.substr(7, 2) : std::string_view("00");
  if (!base::is_ascii_digits(hh) || !base::is_ascii_digits(mm) || !base::is_ascii_digits(ss))
    return std::nullopt;
  std::int64_t m = digits_value(mm);
  std::int64_t s = digits_value(ss);
  if (m > 59 || s > 59) return std::nullopt;
  std::int64_t total = digits_value(hh) * 3600 + m * 60 + s;
  // Bounds the hours too: +25:59:59 is 93599 and passes, +26:00 is 93600 and fails.
  if (total > 93599) return std::nullopt;
  return static_cast<std::int32_t>(text[0] == '-' ? -total : total);
}

std::string format_offset(std::int32_t seconds) {
  // Widened before negation, since the lowest 32-bit value has no positive counterpart. -19800
  // prints as -05:30; seconds appear only when nonzero, as in +01:02:03 for 3723.
  std::int64_t a = seconds < 0 ? -static_cast<std::int64_t>(seconds) : seconds;
  std::string out = fmt::format("{}{:02}:{:02}", seconds < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  if (a % 60 != 0) out += fmt::format(":{:02}", a % 60);
  return out;
}

// The returned text is a view into the argument. A plain date is not split: in 2024-01-02 the tail
// -01-02 has an offset's length but no colon.
std::optional<std::pair<std::string_view, std::int32_t>> split_offset(std::string_view text) {
  // Ends at index 1, so a leading sign is never taken for an offset.
  for (std::size_t i = text.size(); i-- > 1;) {
    if (text[i] != '+' && text[i] != '-') continue;
    if (auto offset = parse_offset_text(text.substr(i)))
      return std::pair{text.substr(0, i), *offset};
  }
  return std::nullopt;
}

std::string format_date_text(const CalendarDate& d) {
  // The sign is written apart from the padding, so year -44 gives -0044, where a width of four
  // would count the minus.
  std::string year = d.year < 0 ? fmt::format("-{:04}", -static_cast<std::int64_t>(d.year))
                                : fmt::format("{:04}", d.year);
  return fmt::format("{}-{:02}-{:02}", year, d.month, d.day);
}

std::string format_time_text(std::int64_t micros) {
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  std::string out =
      fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
  if (fraction != 0) {
    // Padded to six digits before trailing zeros are dropped, so 50000 prints as .05. The loop
    // stops because the fraction is nonzero.
    std::string f = fmt::format("{:06}", fraction);
    while (f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  return out;
}

std::string format_timestamp_text(const CalendarDateTime& dt) {
  return format_date_text(dt.date) + "T" + format_time_text(dt.time);
}

// The offset is the local reading less the UTC reading, both in seconds. Folding the year moves
// both alike, so the shift cancels out.
std::int32_t zone_offset_at_local(const sql::TimeZone& zone, const CalendarDateTime& local) {
  std::int64_t year = folded_year(local.date.year);
  std::int64_t days = sql::days_from_civil(
      year, local.date.month, std::min(local.date.day, sql::days_in_month(year, local.date.month)));
  std::int64_t local_seconds = days * 86400 + local.time / 1'000'000;
  std::int64_t utc = zone.utc_seconds_of_local(local_seconds);
  return static_cast<std::int32_t>(local_seconds - utc);
}

std::int32_t zone_offset_at_utc(const sql::TimeZone& zone, std::int64_t utc_micros) {
  std::int64_t seconds1970 = floor_div(utc_micros, 1'000'000) + kPgEpochDays * 86400;
  // Moving the epoch from 2000 to 1970 can pass 64 bits near the end of the timestamp range.
  __int128 micros1970 = static_cast<__int128>(utc_micros) + kPgEpochDays * kMicrosPerDay;
  if (micros1970 < sql::kMinZonedMicros || micros1970 > sql::kMaxZonedMicros) {
    // Beyond the zone database's instants: the offset of the folded local time.
    auto dt = pg_micros_to_datetime(utc_micros);
    // An instant with no valid calendar date gets offset 0.
    if (!dt) return 0;
    return zone_offset_at_local(zone, *dt);
  }
  return zone.utc_offset_seconds(seconds1970, 0);
}

std::optional<std::int64_t> local_timestamp_text_to_utc(const sql::TimeZone& zone,
                                                        std::string_view text) {
  auto dt = parse_pg_timestamp_text(text);
  if (!dt) return std::nullopt;
  auto local = pg_instant(*dt);
  if (!local) return std::nullopt;
  // The zone is asked with the local fields, then the offset is subtracted; the UTC result needs
  // its own range test, as it can leave the range when the local one does not.
  __int128 utc = static_cast<__int128>(*local) -
                 static_cast<__int128>(zone_offset_at_local(zone, *dt)) * 1'000'000;
  if (utc < kMinTimestampMicros || utc >= kEndTimestampMicros) return std::nullopt;
  return static_cast<std::int64_t>(utc);
}

std::optional<LocalDateTime> utc_micros_to_local(std::int64_t utc_micros,
                                                 const sql::TimeZone& zone) {
  std::int32_t offset = zone_offset_at_utc(zone, utc_micros);
  __int128 local = static_cast<__int128>(utc_micros) + static_cast<__int128>(offset) * 1'000'000;
  // The local reading is held to 64 bits and the field check, not to the timestamp range, so the
  // last instants at +02:00 can read as 294277-01-01.
  if (local < INT64_MIN || local > INT64_MAX) return std::nullopt;
  auto dt = pg_micros_to_datetime(static_cast<std::int64_t>(local));
  if (!dt) return std::nullopt;
  return LocalDateTime{*dt, offset};
}

}  // namespace keldorn::json_path
