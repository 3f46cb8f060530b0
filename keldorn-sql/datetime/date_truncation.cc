/*
 * Truncates temporal values by integer arithmetic on their microsecond, day or month counts.
 * eval_date_trunc lower-cases the unit and picks a helper by the value's tag. For units longer
 * than a day, a timestamp is reduced to its day number, date_trunc_date does the calendar work,
 * and the result is scaled back to microseconds. date_trunc_in_zone wraps the timestamp path: it
 * shifts the instant to local time, truncates there and converts back. The date and timestamp
 * functions compare the unit as given, so their callers lower-case it first.
 */
#include "keldorn-sql/datetime/date_truncation.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone_text.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {

using namespace temporal;

std::unexpected<SqlError> unknown_unit(std::string unit) {
  return std::unexpected(SqlError::invalid_date_trunc_unit(std::move(unit)));
}

// The sub-day step of a unit in microseconds, or 0 when it is not a sub-day unit.
std::int64_t sub_day_step(std::string_view unit) {
  if (unit == "microseconds") return 1;
  if (unit == "milliseconds") return 1'000;
  if (unit == "second") return 1'000'000;
  if (unit == "minute") return 60'000'000;
  if (unit == "hour") return 3'600'000'000;
  return 0;
}

// Division drops the remainder: 12:34:56 by "hour" is 45,296,000,000 / 3,600,000,000 = 12 steps,
// giving 43,200,000,000. "day" and longer units have step 0 and are refused for a TIME.
SqlResult<Value> trunc_time(std::string_view unit, std::int64_t v) {
  const std::int64_t step = sub_day_step(unit);
  if (step == 0) return unknown_unit(fmt::format("{} is invalid for TIME", unit));
  return Value::time(v / step * step);
}

// Integer division cuts toward zero, so -90 minutes by "hour" gives -1 hour, not -2. Sub-day units
// keep months and days; month and longer units clear days and microseconds, so 14 months and 5
// days by "quarter" become 12 months.
SqlResult<Value> trunc_interval(std::string_view unit, Interval iv) {
  if (const std::int64_t step = sub_day_step(unit)) {
    iv.micros = iv.micros / step * step;
    return Value::interval(iv);
  }
  if (unit == "day") return Value::interval(Interval{iv.months, iv.days, 0});
  std::int32_t months_step = 0;
  if (unit == "month") months_step = 1;
  if (unit == "quarter") months_step = 3;
  if (unit == "year") months_step = 12;
  if (unit == "decade") months_step = 120;
  if (unit == "century") months_step = 1'200;
  if (unit == "millennium") months_step = 12'000;
  if (months_step == 0) return unknown_unit(std::string(unit));
  return Value::interval(Interval{iv.months / months_step * months_step, 0, 0});
}

// The first year of the period of `span` years (100, 1000) holding `year`.
std::int64_t period_start(std::int64_t year, std::int64_t span) {
  // The year 2000 with span 100 gives 1999 / 100 * 100 + 1 = 1901, so it closes its century.
  if (year > 0) return (year - 1) / span * span + 1;
  // Astronomical years 0 and -99 both give -99, while -100 starts the next century back and gives
  // -199.
  return -((-year) / span) * span - (span - 1);
}

}  // namespace

SqlResult<std::int32_t> date_trunc_date(std::string_view unit, std::int32_t d) {
  if (infinite_date(d)) return d;
  if (sub_day_step(unit) != 0 || unit == "day") return d;
  if (unit == "week") {
    // Day 0 is a Thursday, three days after its Monday. Day -4, a Sunday, leaves remainder -1,
    // which the next line lifts to 6, so its Monday is day -10.
    std::int64_t back = (static_cast<std::int64_t>(d) + 3) % 7;
    if (back < 0) back += 7;
    const std::int64_t monday = static_cast<std::int64_t>(d) - back;
    if (monday <= kDateMin || monday >= kDateMax) return invalid_value_failure("date out of range");
    return static_cast<std::int32_t>(monday);
  }
  const CivilDate c = civil_from_days(d);
  std::int64_t year = c.year;
  std::uint32_t month = 1;
  if (unit == "month") {
    month = c.month;
  } else if (unit == "quarter") {
    month = (c.month - 1) / 3 * 3 + 1;
  } else if (unit == "year") {
  } else if (unit == "decade") {
    year = floor_div(c.year, 10) * 10;
  } else if (unit == "century") {
    year = period_start(c.year, 100);
  } else if (unit == "millennium") {
    year = period_start(c.year, 1'000);
  } else {
    return unknown_unit(std::string(unit));
  }
  const std::int64_t days = days_from_civil(year, month, 1);
  if (days <= kDateMin || days >= kDateMax)
    return invalid_value_failure(fmt::format("date_trunc {}", unit));
  return static_cast<std::int32_t>(days);
}

SqlResult<std::int64_t> date_trunc_timestamp(std::string_view unit, std::int64_t t) {
  if (infinite_timestamp(t)) return t;
  const std::int64_t day = day_of(t);
  const std::int64_t time = time_of_day(t);
  if (const std::int64_t step = sub_day_step(unit)) {
    if (step == 1) return t;
    return day * kMicrosPerDay + time / step * step;
  }
  if (unit == "day") {
    // 106,751,992 days before the epoch is more microseconds than 64 bits hold, so the midnight of
    // that first, partial day cannot be represented.
    if (day <= -106'751'992) return invalid_value_failure("timestamp out of range");
    return day * kMicrosPerDay;
  }
  // Every finite timestamp's day number fits 32 bits.
  auto truncated = date_trunc_date(unit, static_cast<std::int32_t>(day));
  if (!truncated) return std::unexpected(truncated.error());
  std::int64_t result = 0;
  // A week or longer period can start before the earliest timestamp even though the instant inside
  // it fits, so the product is checked.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(*truncated), kMicrosPerDay, &result) ||
      infinite_timestamp(result)) {
    return invalid_value_failure("timestamp out of range");
  }
  return result;
}

SqlResult<std::int64_t> date_trunc_in_zone(std::string_view unit, std::int64_t t,
                                           std::string_view zone_text) {
  // The zone is read before the infinity test, so a bad zone text is an error even for an infinite
  // timestamp.
  auto zone = parse_time_zone(zone_text);
  if (!zone) return std::unexpected(zone.error());
  const std::string lower = base::ascii_lower(unit);
  if (infinite_timestamp(t)) return t;
  if (!within_zoned_range(t))
    return invalid_value_failure(fmt::format("ts: {}", zoned_range_error_text(t)));
  const std::int64_t seconds = floor_div(t, kMicrosPerSecond);
  const std::int64_t offset =
      static_cast<std::int64_t>((*zone)->utc_offset_seconds(seconds, 0)) * kMicrosPerSecond;
  auto local = date_trunc_timestamp(lower, t + offset);
  if (!local) return local;
  // Sub-day units go back with the offset they came with, so an hour that a transition repeats
  // stays in its own pass. At +05:30, 10:15 UTC is 15:45 local, truncates to 15:00 and returns as
  // 09:30 UTC.
  if (sub_day_step(lower) != 0) {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(*local, offset, &result)) {
      return invalid_value_failure("date_trunc timestamp overflow");
    }
    return result;
  }
  if (!within_zoned_range(*local)) return invalid_value_failure(zoned_range_error_text(*local));
  const std::int64_t local_seconds = floor_div(*local, kMicrosPerSecond);
  // The start of a day or longer period may have another offset than the instant itself, for
  // example when the clocks changed in between, so the zone resolves the truncated local time
  // afresh.
  const std::int64_t instant = (*zone)->utc_seconds_of_local(local_seconds) * kMicrosPerSecond +
                               (*local - local_seconds * kMicrosPerSecond);
  if (!within_zoned_range(instant)) return invalid_value_failure(zoned_range_error_text(instant));
  return instant;
}

SqlResult<Value> eval_date_trunc(std::string_view unit, const Value& value) {
  const std::string lower = base::ascii_lower(unit);
  switch (value.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Time:
      return trunc_time(lower, value.as_time());
    case ValueTag::Interval:
      return trunc_interval(lower, value.as_interval());
    case ValueTag::Date: {
      auto d = date_trunc_date(lower, value.as_date());
      if (!d) return std::unexpected(d.error());
      return Value::date(*d);
    }
    case ValueTag::Timestamp: {
      auto t = date_trunc_timestamp(lower, value.as_timestamp());
      if (!t) return std::unexpected(t.error());
      return Value::timestamp(*t);
    }
    default:
      return not_temporal(value);
  }
}

}  // namespace keldorn::sql
