/*
 * Reads one named field out of a temporal value. eval_extract lower-cases the field and branches
 * on the value's tag; an interval is read from its own months, days and microseconds. A timestamp
 * is split into a day number and a time of day, so it shares the calendar and clock readers with
 * DATE and TIME. Infinite values are diverted before any calendar arithmetic, and a name that no
 * reader knows becomes an error naming the field and the type.
 */
#include "keldorn-sql/datetime/field_extraction.h"

#include <fmt/format.h>

#include <limits>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"

namespace keldorn::sql {

namespace {

using namespace temporal;

std::unexpected<SqlError> unknown_field(std::string_view field, std::string_view kind) {
  return std::unexpected(SqlError::invalid_extract_field(fmt::format("{} from {}", field, kind)));
}

bool is_time_field(std::string_view f) {
  return f == "hour" || f == "minute" || f == "second" || f == "milliseconds" ||
         f == "microseconds";
}

// Years have no 0: astronomical 0 is 1 BC, shown as -1.
std::int64_t shown_year(std::int64_t year) {
  return year > 0 ? year : year - 1;
}

// Sunday is 0 in the underlying weekday number and 7 in the ISO one; the other days agree.
std::int64_t iso_weekday(std::int64_t days) {
  const std::uint32_t w = weekday_from_days(days);
  return w == 0 ? 7 : w;
}

// The ISO year and week of a day: the week holding the year's first Thursday is week 1.
std::pair<std::int64_t, std::int64_t> iso_week(std::int64_t days) {
  // The Thursday of a day's week decides its ISO year. Friday 2021-01-01 has its Thursday on
  // 2020-12-31, 365 days after 1 January 2020, so it falls in 365 / 7 + 1 = week 53 of 2020.
  const std::int64_t thursday = days - iso_weekday(days) + 4;
  const std::int64_t iso_year = civil_from_days(thursday).year;
  const std::int64_t jan1 = days_from_civil(iso_year, 1, 1);
  return {iso_year, (thursday - jan1) / 7 + 1};
}

// Whole seconds stay INTEGER and others become REAL: 2,000,000 gives 2 and 1,500,000 gives 1.5.
Value seconds_value(std::int64_t micros) {
  if (micros % kMicrosPerSecond == 0) return Value::integer(micros / kMicrosPerSecond);
  return Value::real(static_cast<double>(micros) / 1e6);
}

// The parts are not carried into each other: 30 hours give hour 30 and day 0. Division cuts toward
// zero, so -14 months give year -1 and month -2.
SqlResult<Value> extract_interval(std::string_view f, Interval iv) {
  const std::int64_t m = iv.months;
  const std::int64_t u = iv.micros;
  if (f == "year") return Value::integer(m / 12);
  if (f == "month") return Value::integer(m % 12);
  if (f == "day") return Value::integer(iv.days);
  if (f == "hour") return Value::integer(u / 3'600'000'000);
  if (f == "minute") return Value::integer(u % 3'600'000'000 / 60'000'000);
  if (f == "second") {
    const std::int64_t r = u % 60'000'000;
    if (r % kMicrosPerSecond == 0) return Value::integer(r / kMicrosPerSecond);
    // Both terms carry the sign of the remainder, so -1,500,000 microseconds give -0.5 + -1 =
    // -1.5.
    return Value::real(static_cast<double>(r % kMicrosPerSecond) / 1e6 +
                       static_cast<double>(r / kMicrosPerSecond));
  }
  if (f == "microseconds") return Value::integer(u % 60'000'000);
  if (f == "epoch") {
    // Whole years count 365.25 days and leftover months 30 days. 14 months are 365.25 + 60 =
    // 425.25 days, or 36,741,600 seconds.
    return Value::real(static_cast<double>(u) / 1e6 +
                       (static_cast<double>(iv.days) + (static_cast<double>(m % 12) * 30.0 +
                                                        static_cast<double>(m / 12) * 365.25)) *
                           86400.0);
  }
  return unknown_field(f, "INTERVAL");
}

}  // namespace

// Milliseconds and microseconds include the seconds of the minute, not just the fraction:
// 12:34:56.789 gives 56,789.0 and 56,789,000. Second is INTEGER without a fraction and REAL with
// one.
SqlResult<Value> extract_time_field(std::string_view f, std::int64_t v) {
  const std::int64_t s = v % 60'000'000 / kMicrosPerSecond;
  const std::int64_t fraction = v % kMicrosPerSecond;
  if (f == "hour") return Value::integer(v / 3'600'000'000);
  if (f == "minute") return Value::integer(v % 3'600'000'000 / 60'000'000);
  if (f == "second") {
    if (fraction == 0) return Value::integer(s);
    return Value::real(static_cast<double>(fraction) / 1e6 + static_cast<double>(s));
  }
  if (f == "milliseconds") {
    return Value::real(static_cast<double>(fraction) / 1000.0 + static_cast<double>(s) * 1000.0);
  }
  if (f == "microseconds") return Value::integer(s * kMicrosPerSecond + fraction);
  if (f == "epoch") return seconds_value(v);
  return unknown_field(f, "TIME");
}

// An empty result lets the caller build the error with its own type name, since DATE and TIMESTAMP
// both come here.
std::optional<Value> extract_date_field(std::string_view f, std::int32_t days) {
  const CivilDate c = civil_from_days(days);
  const std::int64_t y = c.year;
  if (f == "day") return Value::integer(c.day);
  if (f == "month") return Value::integer(c.month);
  if (f == "year") return Value::integer(shown_year(y));
  if (f == "quarter") return Value::integer((c.month - 1) / 3 + 1);
  if (f == "dow") return Value::integer(weekday_from_days(days));
  if (f == "isodow") return Value::integer(iso_weekday(days));
  if (f == "doy") return Value::integer(days - days_from_civil(y, 1, 1) + 1);
  if (f == "week") return Value::integer(iso_week(days).second);
  if (f == "isoyear") return Value::integer(shown_year(iso_week(days).first));
  // Decades are counted from year 0 without skipping it: 1987 gives 198 and 1 BC gives 0.
  if (f == "decade") return Value::integer(floor_div(y, 10));
  // Centuries skip 0: the year 2000 gives 20 and 2001 gives 21, while astronomical 0 to -99 give
  // -1 and -100 gives -2.
  if (f == "century") return Value::integer(y > 0 ? (y - 1) / 100 + 1 : -((-y) / 100) - 1);
  if (f == "millennium") return Value::integer(y > 0 ? (y - 1) / 1000 + 1 : -((-y) / 1000) - 1);
  if (f == "julian") return Value::integer(static_cast<std::int64_t>(days) + 2'440'588);
  return std::nullopt;
}

SqlResult<Value> extract_infinite_field(std::string_view f, bool negative,
                                        std::string_view type_name) {
  if (f == "year" || f == "isoyear" || f == "decade" || f == "century" || f == "millennium" ||
      f == "julian" || f == "epoch") {
    const double inf = std::numeric_limits<double>::infinity();
    return Value::real(negative ? -inf : inf);
  }
  if (f == "day" || f == "month" || f == "quarter" || f == "week" || f == "dow" || f == "isodow" ||
      f == "doy" || is_time_field(f)) {
    // A field that repeats has no value at infinity. Names outside both lists still fail below, so
    // a misspelt field is reported for infinite values too.
    return Value::null();
  }
  return unknown_field(f, type_name);
}

SqlResult<Value> eval_extract(std::string_view field, const Value& value) {
  const std::string f = base::ascii_lower(field);
  switch (value.tag()) {
    // NULL is answered before the field is looked at, so even an unknown field name gives NULL
    // here.
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Time:
      return extract_time_field(f, value.as_time());
    case ValueTag::Interval:
      return extract_interval(f, value.as_interval());
    case ValueTag::Date: {
      const std::int32_t d = value.as_date();
      // Has to come first, because the code below would treat the extremes as ordinary day
      // numbers.
      if (infinite_date(d)) return extract_infinite_field(f, d == kDateMin, "DATE");
      if (is_time_field(f)) return Value::integer(0);
      if (f == "epoch") return Value::integer(static_cast<std::int64_t>(d) * 86400);
      if (auto v = extract_date_field(f, d)) return *v;
      return unknown_field(f, "DATE");
    }
    case ValueTag::Timestamp: {
      const std::int64_t t = value.as_timestamp();
      if (infinite_timestamp(t)) return extract_infinite_field(f, t == kTimestampMin, "TIMESTAMP");
      const std::int64_t day = day_of(t);
      const std::int64_t time = time_of_day(t);
      if (is_time_field(f)) return extract_time_field(f, time);
      if (f == "epoch") return seconds_value(t);
      // Noon on 1970-01-01 gives 0.5 + 2,440,588 = 2,440,588.5. Midnight skips this branch and
      // gets the INTEGER from extract_date_field.
      if (f == "julian" && time != 0) {
        return Value::real(static_cast<double>(time) / 86'400'000'000.0 +
                           static_cast<double>(day + 2'440'588));
      }
      if (auto v = extract_date_field(f, static_cast<std::int32_t>(day))) return *v;
      return unknown_field(f, "TIMESTAMP");
    }
    default:
      return temporal::not_temporal(value);
  }
}

}  // namespace keldorn::sql
