/*
 * Renders microsecond, day and month counts as text. format_timestamp splits its value into a day
 * and a time of day and joins the results of format_date and format_time, while format_interval
 * writes its non-zero parts in turn. Times and intervals share append_clock, which takes unsigned
 * values, so signs are dealt with before the call.
 */
#include "keldorn-sql/datetime/datetime_text.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <string_view>

#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

namespace {

// Expects less than one hour in rest_micros. Hours have no upper limit, so an interval of 100
// hours prints as 100:00:00. The fraction is padded to six digits: 5 microseconds give .000005.
void append_clock(std::string& out, std::uint64_t hours, std::uint64_t rest_micros) {
  const std::uint64_t minutes = rest_micros / 60000000;
  const std::uint64_t seconds = rest_micros % 60000000 / 1000000;
  const std::uint64_t fraction = rest_micros % 1000000;
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", hours, minutes, seconds);
  if (fraction != 0) fmt::format_to(std::back_inserter(out), ".{:06}", fraction);
}

const char* plural(std::int64_t n) {
  return n == 1 || n == -1 ? "" : "s";
}

}  // namespace

std::string format_time(std::int64_t micros) {
  if (micros == 86400000000) return "24:00:00";
  std::string out;
  const auto m = static_cast<std::uint64_t>(micros);
  append_clock(out, m / 3600000000, m % 3600000000);
  return out;
}

std::string format_date(std::int32_t days) {
  if (days == std::numeric_limits<std::int32_t>::min()) return "-infinity";
  if (days == std::numeric_limits<std::int32_t>::max()) return "infinity";
  const CivilDate civil = civil_from_days(days);
  if (civil.year >= 1) return fmt::format("{:04}-{:02}-{:02}", civil.year, civil.month, civil.day);
  // Astronomical year 0 prints as 0001 BC and -43 as 0044 BC.
  return fmt::format("{:04}-{:02}-{:02} BC", 1 - civil.year, civil.month, civil.day);
}

std::string format_timestamp(std::int64_t micros) {
  if (micros == std::numeric_limits<std::int64_t>::min()) return "-infinity";
  if (micros == std::numeric_limits<std::int64_t>::max()) return "infinity";
  std::int64_t day = micros / kMicrosPerDay;
  // Division cuts toward zero, so instants before 1970 need the day lowered. For -1 the day goes
  // from 0 to -1 and the time becomes 86,399,999,999, shown as 1969-12-31 23:59:59.999999.
  if (micros % kMicrosPerDay < 0) --day;
  const std::int64_t time_of_day = micros - day * kMicrosPerDay;
  std::string date = format_date(static_cast<std::int32_t>(day));
  std::string time = format_time(time_of_day);
  constexpr std::string_view kBc = " BC";
  if (date.ends_with(kBc)) {
    // format_date puts the era mark right after the date, so it is cut off and written again
    // behind the time.
    date.resize(date.size() - kBc.size());
    return fmt::format("{} {} BC", date, time);
  }
  return fmt::format("{} {}", date, time);
}

std::string format_interval(std::int32_t months, std::int32_t days, std::int64_t micros) {
  if (months == 0 && days == 0 && micros == 0) return "00:00:00";
  std::string out;
  auto part = [&](std::int64_t n, const char* unit) {
    if (!out.empty()) out.push_back(' ');
    fmt::format_to(std::back_inserter(out), "{} {}{}", n, unit, plural(n));
  };
  // Quotient and remainder share the sign of months, so -14 prints as "-1 year -2 mons".
  if (months >= 12 || months <= -12) part(months / 12, "year");
  if (months % 12 != 0) part(months % 12, "mon");
  if (days != 0) part(days, "day");
  if (micros != 0) {
    if (!out.empty()) out.push_back(' ');
    // The magnitude as unsigned, so the smallest i64 has one.
    std::uint64_t magnitude = static_cast<std::uint64_t>(micros);
    if (micros < 0) {
      out.push_back('-');
      magnitude = 0 - magnitude;
    }
    append_clock(out, magnitude / 3600000000, magnitude % 3600000000);
  }
  return out;
}

}  // namespace keldorn::sql
