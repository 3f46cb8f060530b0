/*
 * Renders an instant as local date, time and offset. The zone text is parsed first, the zone gives
 * its offset at the instant, and the shifted value is split into calendar day and time of day.
 */
#include "keldorn-sql/datetime/timestamp_in_zone.h"

#include <fmt/format.h>

#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone_text.h"

namespace keldorn::sql {

using namespace temporal;

SqlResult<std::string> format_timestamp_in_zone(std::int64_t t, std::string_view zone_text) {
  // The infinities are sentinel values, so they must leave before any offset is added to them.
  if (t == kTimestampMin) return std::string("-infinity");
  if (t == kTimestampMax) return std::string("infinity");
  auto zone = parse_time_zone(zone_text);
  if (!zone) return std::unexpected(zone.error());
  if (!within_zoned_range(t)) {
    return std::unexpected(
        SqlError::invalid_timestamp_literal(fmt::format("{}: {}", t, zoned_range_error_text(t))));
  }
  // Floor division keeps instants before 1970 in their own second: -1 microsecond belongs to
  // second -1, where truncation would give 0.
  const std::int64_t offset = (*zone)->utc_offset_seconds(floor_div(t, kMicrosPerSecond), 0);
  const std::int64_t local = t + offset * kMicrosPerSecond;
  const std::int64_t day = day_of(local);
  const std::int64_t tod = time_of_day(local);
  const CivilDate c = civil_from_days(day);
  // The sign is written apart because a width of 4 would count it: year -44 becomes "-0044", not
  // "-044".
  std::string out = c.year < 0 ? fmt::format("-{:04}", -c.year) : fmt::format("{:04}", c.year);
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02} {:02}:{:02}:{:02}", c.month, c.day,
                 tod / 3'600'000'000, tod / 60'000'000 % 60, tod / kMicrosPerSecond % 60);
  // Six digits keep the leading zeros, so 1500 microseconds print as ".001500".
  if (const std::int64_t micros = tod % kMicrosPerSecond; micros != 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", micros);
  }
  out += format_utc_offset(offset);
  return out;
}

}  // namespace keldorn::sql
