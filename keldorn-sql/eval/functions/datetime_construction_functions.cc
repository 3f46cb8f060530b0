/*
 * Evaluates the functions that build, bin, truncate and subtract dates, times and intervals. The
 * dispatcher at the end picks one helper per function; a helper typically checks the argument
 * count, then NULLs and types, and computes last, returning the first error it meets. Most of the
 * calendar work is handed to shared routines, while DATE_BIN and MAKE_INTERVAL do their own
 * arithmetic here. AGE with one argument also depends on the session's current date.
 */
#include "keldorn-sql/eval/functions/datetime_construction_functions.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/date_truncation.h"
#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/field_extraction.h"
#include "keldorn-sql/datetime/interval_justify.h"
#include "keldorn-sql/eval/datetime_arithmetic.h"
#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/calendar_fields.h"
#include "keldorn-sql/eval/functions/datetime_arguments.h"
#include "keldorn-sql/eval/functions/local_clock.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/invalid_value_failure.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;
using i128 = __int128;

// Exact count, then any NULL argument gives NULL (true).
SqlResult<bool> count_then_nulls(const FunctionArgs& args, std::size_t count) {
  // The bool in the result is a NULL flag, not a success flag, so callers test for an error first
  // and then read the value. A wrong count is reported even when an argument is NULL.
  if (auto ok = expect_arg_count(args.name, args.size(), count); !ok) {
    return std::unexpected(ok.error());
  }
  return args.any_null();
}

SqlResult<Value> timediff(const FunctionArgs& args) {
  auto null = count_then_nulls(args, 2);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  auto a = expect_timestamp_arg(args[0]);
  if (!a) return std::unexpected(a.error());
  auto b = expect_timestamp_arg(args[1]);
  if (!b) return std::unexpected(b.error());
  auto diff = timestamp_diff(*a, *b);
  if (!diff) return std::unexpected(diff.error());
  const std::int64_t days = diff->days;
  const std::int64_t rest = diff->micros;
  // The sign comes from the days, or from the remainder when there are no whole days: 0 days and
  // -1 microsecond is still negative. Both parts are then printed as magnitudes.
  const bool negative = days < 0 || (days == 0 && rest < 0);
  const TimeParts t = time_parts_from_micros(static_cast<std::uint64_t>(rest < 0 ? -rest : rest));
  return Value::text(fmt::format("{}{:04}-00-00 {:02}:{:02}:{:02}.{:06}", negative ? '-' : '+',
                                 days < 0 ? -days : days, t.hours, t.minutes, t.seconds, t.micros));
}

// Takes the calculation's result whole, so that callers can return a computed interval or its
// error in one step.
SqlResult<Value> interval_value(SqlResult<Interval> iv) {
  if (!iv) return std::unexpected(iv.error());
  return Value::interval(*iv);
}

SqlResult<Value> age(const FunctionArgs& args) {
  if (args.size() == 1) {
    if (args[0].is_null()) return Value::null();
    auto t = expect_timestamp_arg(args[0]);
    if (!t) return std::unexpected(t.error());
    // From midnight of the session zone's today.
    auto today = local_date_now();
    if (!today) return std::unexpected(today.error());
    auto midnight = date_to_timestamp(*today);
    if (!midnight) return std::unexpected(midnight.error());
    // The argument is the one subtracted, so a time before today's midnight gives a positive age
    // and a later one a negative age.
    return interval_value(subtract_timestamps(*midnight, *t));
  }
  // Any count other than one ends up here, so a call with no arguments or with three is told that
  // two are required.
  auto null = count_then_nulls(args, 2);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  auto a = expect_timestamp_arg(args[0]);
  if (!a) return std::unexpected(a.error());
  auto b = expect_timestamp_arg(args[1]);
  if (!b) return std::unexpected(b.error());
  return interval_value(subtract_timestamps(*a, *b));
}

SqlResult<Value> date_trunc(const FunctionArgs& args) {
  if (args.size() < 2 || args.size() > 3)
    return invalid_value_failure("DATE_TRUNC requires 2 or 3 arguments");
  if (args[0].is_null()) return Value::null();
  // The unit's kind is checked before the second argument's NULL, so a non-TEXT unit is an error
  // even when the value to truncate is NULL.
  if (args[0].tag() != ValueTag::Text) return type_mismatch("TEXT unit name", args[0]);
  if (args[1].is_null()) return Value::null();
  const std::string_view unit = args[0].as_text();
  // The zone matters only for a TIMESTAMP with a TEXT zone other than UTC; otherwise the call
  // takes the same path as the two-argument form.
  if (args.size() == 3 && args[2].tag() == ValueTag::Text && args[1].tag() == ValueTag::Timestamp &&
      !base::ascii_iequals(args[2].as_text(), "utc")) {
    auto t = date_trunc_in_zone(unit, args[1].as_timestamp(), args[2].as_text());
    if (!t) return std::unexpected(t.error());
    return Value::timestamp(*t);
  }
  return eval_date_trunc(unit, args[1]);
}

SqlResult<Value> date_bin(const FunctionArgs& args) {
  auto null = count_then_nulls(args, 3);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  const Value& stride = args[0];
  if (stride.tag() != ValueTag::Interval) return type_mismatch("INTERVAL stride", stride);
  const Interval iv = stride.as_interval();
  // Months differ in length, so a stride that contains them has no constant width in microseconds
  // to divide by.
  if (iv.months != 0) {
    return std::unexpected(SqlError::unsupported("DATE_BIN stride cannot contain months or years"));
  }
  // Widened to 128 bits before multiplying, because the largest 32-bit day count times a day's
  // microseconds is about 1.9 * 10^20 and exceeds 64 bits. Only the sum has to be positive: 1 day
  // and -1 hour make a valid stride of 23 hours.
  const i128 width = static_cast<i128>(iv.days) * kMicrosPerDay + iv.micros;
  if (width < 1) return invalid_value_failure("DATE_BIN stride must be positive");
  const Value& source = args[1];
  const Value& origin = args[2];
  // A DATE is not widened here as expect_timestamp_arg would do; both values must already be
  // TIMESTAMP, and the error names both kinds at once.
  if (source.tag() != ValueTag::Timestamp || origin.tag() != ValueTag::Timestamp) {
    return std::unexpected(SqlError::type_mismatch(
        "TIMESTAMP, TIMESTAMP",
        fmt::format("{}, {}", value_type_name(source), value_type_name(origin))));
  }
  const std::int64_t s = source.as_timestamp();
  // An infinite source belongs to no bin and is returned as it is. This comes before the origin's
  // check, so an infinite origin is not reported in that case.
  if (s == kTimestampMinusInfinity || s == kTimestampPlusInfinity) return source;
  const std::int64_t o = origin.as_timestamp();
  if (o == kTimestampMinusInfinity || o == kTimestampPlusInfinity) {
    return invalid_value_failure("DATE_BIN origin must be finite");
  }
  // The % operator truncates toward zero, so a source before the origin leaves a negative
  // remainder; adding one width turns it into the distance from the bin's start. With width 10,
  // origin 0 and source -3, r goes from -3 to 7 and the result is -10.
  i128 r = (static_cast<i128>(s) - o) % width;
  if (r < 0) r += width;
  const i128 result = static_cast<i128>(s) - r;
  // Moving down to the bin's start can pass the lowest finite timestamp when the source lies close
  // to it. The bounds are exclusive, so a computed result never turns into an infinite value.
  if (result <= kTimestampMinusInfinity || result >= kTimestampPlusInfinity) {
    return invalid_value_failure("DATE_BIN result is out of timestamp range");
  }
  return Value::timestamp(static_cast<std::int64_t>(result));
}

SqlResult<Value> extract(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 2); !ok) {
    return std::unexpected(ok.error());
  }
  // A NULL field name gives NULL at once, but a non-TEXT one is an error even when the second
  // argument is NULL.
  if (args[0].is_null()) return Value::null();
  if (args[0].tag() != ValueTag::Text) return type_mismatch("TEXT field name", args[0]);
  if (args[1].is_null()) return Value::null();
  return eval_extract(args[0].as_text(), args[1]);
}

SqlResult<Value> make_date(const FunctionArgs& args) {
  auto null = count_then_nulls(args, 3);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  // The parts are read in argument order, so when several have the wrong kind the error names the
  // first of them.
  auto year = expect_integer_part(args[0], "MAKE_DATE year");
  if (!year) return std::unexpected(year.error());
  auto month = expect_integer_part(args[1], "MAKE_DATE month");
  if (!month) return std::unexpected(month.error());
  auto day = expect_integer_part(args[2], "MAKE_DATE day");
  if (!day) return std::unexpected(day.error());
  auto date = make_date_value("make_date", *year, *month, *day);
  if (!date) return std::unexpected(date.error());
  return Value::date(*date);
}

SqlResult<Value> make_time(const FunctionArgs& args) {
  auto null = count_then_nulls(args, 3);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  auto hour = expect_integer_part(args[0], "MAKE_TIME hour");
  if (!hour) return std::unexpected(hour.error());
  auto minute = expect_integer_part(args[1], "MAKE_TIME minute");
  if (!minute) return std::unexpected(minute.error());
  // The seconds are handed over as a Value because they may be INTEGER or REAL; make_time_value
  // checks their kind itself.
  auto time = make_time_value("make_time", *hour, *minute, args[2]);
  if (!time) return std::unexpected(time.error());
  return Value::time(*time);
}

SqlResult<Value> make_timestamp(const FunctionArgs& args) {
  auto null = count_then_nulls(args, 6);
  if (!null) return std::unexpected(null.error());
  if (*null) return Value::null();
  auto year = expect_integer_part(args[0], "MAKE_TIMESTAMP year");
  if (!year) return std::unexpected(year.error());
  auto month = expect_integer_part(args[1], "MAKE_TIMESTAMP month");
  if (!month) return std::unexpected(month.error());
  auto day = expect_integer_part(args[2], "MAKE_TIMESTAMP day");
  if (!day) return std::unexpected(day.error());
  // The date is validated before the time arguments are looked at, so when both are wrong the
  // date's error is the one returned.
  auto date = make_date_value("make_timestamp", *year, *month, *day);
  if (!date) return std::unexpected(date.error());
  auto hour = expect_integer_part(args[3], "MAKE_TIMESTAMP hour");
  if (!hour) return std::unexpected(hour.error());
  auto minute = expect_integer_part(args[4], "MAKE_TIMESTAMP min");
  if (!minute) return std::unexpected(minute.error());
  auto time = make_time_value("make_timestamp", *hour, *minute, args[5]);
  if (!time) return std::unexpected(time.error());
  // A valid date can still be too far away for a timestamp: year 300000 fits the day count but
  // overflows 64-bit microseconds and is refused here. A time of 24:00:00 gives midnight of the
  // following day.
  auto ts = timestamp_add_days(*time, *date);
  if (!ts) return std::unexpected(ts.error());
  return Value::timestamp(*ts);
}

// One MAKE_INTERVAL argument in the units of its accumulator.
SqlResult<std::int64_t> interval_component(const Value& v, std::size_t position,
                                           std::int64_t factor) {
  std::int64_t units = 0;
  if (v.tag() == ValueTag::Integer) {
    units = v.as_integer();
  } else if (v.tag() == ValueTag::Real) {
    // Seconds keep their fraction down to the microsecond (half to even); the larger
    // units drop theirs.
    const bool seconds = position == 6;
    // Seconds are scaled before rounding, so 1.5 gives 1500000 microseconds, while 1.9 days
    // becomes 1 and -1.9 days becomes -1.
    const double x = seconds ? std::nearbyint(v.as_real() * 1e6) : std::trunc(v.as_real());
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) {
      return std::unexpected(interval_out_of_range());
    }
    units = static_cast<std::int64_t>(x);
    // REAL seconds are already in microseconds at this point; applying the factor as well would
    // make them a million times too large.
    if (seconds) return units;
  } else {
    return type_mismatch("numeric", v);
  }
  std::int64_t scaled = 0;
  if (__builtin_mul_overflow(units, factor, &scaled)) {
    return std::unexpected(interval_out_of_range());
  }
  return scaled;
}

SqlResult<Value> make_interval(const FunctionArgs& args) {
  // There is no lower limit: arguments left out at the end add nothing, and a call without
  // arguments gives a zero interval.
  if (args.size() > 7) return invalid_value_failure("MAKE_INTERVAL accepts at most 7 arguments");
  struct Slot {
    int accumulator;  // 0 months, 1 days, 2 microseconds
    std::int64_t factor;
  };
  // The entries follow the argument order: years, months, weeks, days, hours, minutes, seconds.
  // Seconds must stay at index 6, which interval_component tests for. Two weeks and three days add
  // 14 and 3 to the same total and give 17 days.
  static constexpr Slot kSlots[7] = {{0, 12},         {0, 1},        {1, 7},      {1, 1},
                                     {2, 3600000000}, {2, 60000000}, {2, 1000000}};
  std::int64_t totals[3] = {0, 0, 0};
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A NULL argument adds nothing and the others still count, unlike in MAKE_DATE, where one NULL
    // makes the whole result NULL.
    if (args[i].is_null()) continue;
    auto part = interval_component(args[i], i, kSlots[i].factor);
    if (!part) return std::unexpected(part.error());
    std::int64_t& total = totals[kSlots[i].accumulator];
    // The sum is checked at each step, so a total that leaves 64 bits is refused even if a later
    // argument would bring it back.
    if (__builtin_add_overflow(total, *part, &total)) {
      return std::unexpected(interval_out_of_range());
    }
  }
  // Months and days are summed in 64 bits but stored in 32, so they are checked before the casts
  // below; the microseconds keep their full width.
  for (int i = 0; i < 2; ++i) {
    if (totals[i] < INT32_MIN || totals[i] > INT32_MAX) {
      return std::unexpected(interval_out_of_range());
    }
  }
  return Value::interval(Interval{static_cast<std::int32_t>(totals[0]),
                                  static_cast<std::int32_t>(totals[1]), totals[2]});
}

SqlResult<Value> justify(ScalarFunction fn, const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  if (args[0].is_null()) return Value::null();
  if (args[0].tag() != ValueTag::Interval) return type_mismatch("INTERVAL", args[0]);
  const Interval iv = args[0].as_interval();
  switch (fn) {
    case F::JustifyDays:
      return interval_value(justify_days(iv));
    case F::JustifyHours:
      return interval_value(justify_hours(iv));
    default:
      return interval_value(justify_interval(iv));
  }
}

}  // namespace

SqlResult<Value> eval_datetime_construction(ScalarFunction fn, const FunctionArgs& args) {
  switch (fn) {
    case F::Timediff:
      return timediff(args);
    case F::Age:
      return age(args);
    case F::DateTrunc:
      return date_trunc(args);
    case F::DateBin:
      return date_bin(args);
    // The three names share one helper, and a wrong argument count is still reported under the
    // name the call used.
    case F::Extract:
    case F::DatePart:
    case F::Datepart:
      return extract(args);
    case F::MakeDate:
      return make_date(args);
    case F::MakeTime:
      return make_time(args);
    case F::MakeTimestamp:
      return make_timestamp(args);
    case F::MakeInterval:
      return make_interval(args);
    // Each function not listed above ends up in justify, whose own default is the full interval
    // form, so a new function of this family needs its own case here.
    default:
      return justify(fn, args);
  }
}

}  // namespace keldorn::sql
