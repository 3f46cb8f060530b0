/*
 * Each call enters through the switch at the end, which picks one helper; that helper looks at its
 * arguments and returns a Value or an SqlError, and nothing is kept between calls. Timestamps are
 * microseconds counted from 1970 and dates are days counted from the same point, so most of the
 * work is moving between the two scales. Those moves use floor division, which puts an instant
 * before 1970 on the day it belongs to. Infinite timestamps and dates are reserved integers, so
 * they must be picked out before any arithmetic touches them.
 */
#include "keldorn-sql/eval/functions/datetime_conversion_functions.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/text_conversions.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/strftime_format.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/timestamp_in_zone.h"
#include "keldorn-sql/eval/functions/arity.h"
#include "keldorn-sql/eval/functions/datetime_arguments.h"
#include "keldorn-sql/eval/functions/local_clock.h"
#include "keldorn-sql/eval/functions/text_helpers.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

using F = ScalarFunction;
// Julian days start at noon, so midnight at the start of 1970-01-01 falls on a half.
constexpr double kUnixEpochJulianDay = 2440587.5;

bool is_infinite_timestamp(std::int64_t micros) {
  return micros == kTimestampMinusInfinity || micros == kTimestampPlusInfinity;
}

// The length test comes first, so longer text is never copied for lower-casing. Nothing is
// trimmed: 'now' with a space around it goes to the literal parser instead.
bool is_now_text(const Value& v) {
  return v.tag() == ValueTag::Text && v.as_text().size() == 3 &&
         base::ascii_lower(v.as_text()) == "now";
}

// The product leaves 64 bits at roughly 9.2 trillion seconds in either direction. 10000000000000
// seconds would need 10^19 microseconds, so it gives the out-of-range error rather than a wrapped
// instant.
SqlResult<std::int64_t> unix_seconds_to_micros(std::int64_t seconds) {
  std::int64_t micros = 0;
  if (__builtin_mul_overflow(seconds, temporal::kMicrosPerSecond, &micros)) {
    return std::unexpected(timestamp_out_of_range());
  }
  return micros;
}

// No argument and 'now' share the clock branch, which must come before the switch because the Text
// case would hand 'now' to the literal parser.
SqlResult<Value> date_of(const FunctionArgs& args) {
  if (args.size() == 0 || is_now_text(args[0])) {
    auto today = local_date_now();
    if (!today) return std::unexpected(today.error());
    return Value::date(*today);
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer: {
      auto micros = unix_seconds_to_micros(x.as_integer());
      if (!micros) return std::unexpected(micros.error());
      // Floor division sends -1 second to day -1, 1969-12-31, where plain division would give day
      // 0. The cast cannot lose bits: 64-bit microseconds span only about 107 million days each
      // way.
      return Value::date(static_cast<std::int32_t>(temporal::floor_div(*micros, kMicrosPerDay)));
    }
    case ValueTag::Text: {
      auto days = parse_date_literal(x.as_text());
      if (!days) return std::unexpected(days.error());
      return Value::date(*days);
    }
    case ValueTag::Date:
      return x;
    case ValueTag::Timestamp:
      // Dates have their own infinity values. Without these two tests the reserved timestamps
      // would be divided like ordinary ones and come out as finite dates.
      if (x.as_timestamp() == kTimestampMinusInfinity) return Value::date(kDateMinusInfinity);
      if (x.as_timestamp() == kTimestampPlusInfinity) return Value::date(kDatePlusInfinity);
      return Value::date(
          static_cast<std::int32_t>(temporal::floor_div(x.as_timestamp(), kMicrosPerDay)));
    default:
      return type_mismatch("TIMESTAMP, DATE, TEXT, or INTEGER", x);
  }
}

// INTEGER and DATE are refused here, although DATE and DATETIME accept both.
SqlResult<Value> time_of(const FunctionArgs& args) {
  if (args.size() == 0 || is_now_text(args[0])) {
    auto now = local_time_now();
    if (!now) return std::unexpected(now.error());
    return Value::time(*now);
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Text: {
      auto micros = parse_time_literal(x.as_text());
      if (!micros) return std::unexpected(micros.error());
      return Value::time(*micros);
    }
    case ValueTag::Time:
      return x;
    case ValueTag::Timestamp:
      // An infinite timestamp has no time of day, so the answer is NULL and not an error.
      if (is_infinite_timestamp(x.as_timestamp())) return Value::null();
      // Subtracting the floored day leaves a value from 0 up to one day, also before 1970: -1
      // second is on day -1, which leaves 86399 seconds, or 23:59:59.
      return Value::time(x.as_timestamp() -
                         temporal::floor_div(x.as_timestamp(), kMicrosPerDay) * kMicrosPerDay);
    default:
      return type_mismatch("TIMESTAMP, TIME, or TEXT", x);
  }
}

SqlResult<Value> datetime_of(const FunctionArgs& args) {
  if (args.size() == 0 || is_now_text(args[0])) {
    auto now = local_timestamp_now();
    if (!now) return std::unexpected(now.error());
    return Value::timestamp(*now);
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Integer: {
      auto micros = unix_seconds_to_micros(x.as_integer());
      if (!micros) return std::unexpected(micros.error());
      return Value::timestamp(*micros);
    }
    case ValueTag::Text: {
      auto micros = parse_timestamp_literal(x.as_text());
      if (!micros) return std::unexpected(micros.error());
      return Value::timestamp(*micros);
    }
    case ValueTag::Date:
      // The conversion already yields a result that can carry an error, so it is returned
      // unchanged.
      return text_conversions::date_to_timestamp(x.as_date());
    case ValueTag::Timestamp:
      return x;
    default:
      return type_mismatch("TIMESTAMP, DATE, TEXT, or INTEGER", x);
  }
}

SqlResult<Value> strftime(const FunctionArgs& args) {
  if (args.size() < 2) {
    return std::unexpected(SqlError::invalid_value("STRFTIME requires format + value"));
  }
  // NULL is tested before the format's type, so STRFTIME(5, NULL) is NULL and not a type error.
  if (args[0].is_null() || args[1].is_null()) return Value::null();
  if (args[0].tag() != ValueTag::Text) return type_mismatch("TEXT format", args[0]);
  auto text = eval_strftime(args[0].as_text(), args[1]);
  if (!text) return std::unexpected(text.error());
  return Value::text(*text);
}

// The whole days and the rest of the day are converted to double separately, because the day count
// plus the epoch constant is exact and only the fraction gets rounded. Twelve hours after the
// epoch gives day 0 and half a day of rest: 2440587.5 + 0.5 = 2440588.0.
SqlResult<Value> julianday(const FunctionArgs& args) {
  if (args.size() == 0) {
    return std::unexpected(SqlError::invalid_value("JULIANDAY requires at least 1 argument"));
  }
  if (args[0].is_null()) return Value::null();
  auto micros = finite_timestamp_arg(args[0], "JULIANDAY");
  if (!micros) return std::unexpected(micros.error());
  const std::int64_t days = temporal::floor_div(*micros, kMicrosPerDay);
  const std::int64_t rest = *micros - days * kMicrosPerDay;
  return Value::real((static_cast<double>(days) + kUnixEpochJulianDay) +
                     static_cast<double>(rest) / static_cast<double>(kMicrosPerDay));
}

SqlResult<Value> unixepoch(const FunctionArgs& args) {
  if (args.size() == 0) {
    return std::unexpected(SqlError::invalid_value("UNIXEPOCH requires at least 1 argument"));
  }
  if (args[0].is_null()) return Value::null();
  auto micros = finite_timestamp_arg(args[0], "UNIXEPOCH");
  if (!micros) return std::unexpected(micros.error());
  // Only a TEXT second argument that is_subsec_modifier accepts changes the result type to REAL:
  // 1500000 microseconds give 1.5 with it and the integer 1 without. A NULL or any other second
  // argument has no effect.
  if (args.size() >= 2 && args[1].tag() == ValueTag::Text &&
      is_subsec_modifier(args[1].as_text())) {
    return Value::real(static_cast<double>(*micros) / 1e6);
  }
  // Integer division truncates toward zero: half a second before the epoch is 0.
  return Value::integer(*micros / temporal::kMicrosPerSecond);
}

// Only timestamps and dates are compared with reserved values, each with its own pair; a non-NULL
// value of another type answers true.
SqlResult<Value> isfinite(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 1); !ok) {
    return std::unexpected(ok.error());
  }
  const Value& x = args[0];
  switch (x.tag()) {
    case ValueTag::Null:
      return Value::null();
    case ValueTag::Timestamp:
      return Value::boolean(!is_infinite_timestamp(x.as_timestamp()));
    case ValueTag::Date:
      return Value::boolean(x.as_date() != kDateMinusInfinity && x.as_date() != kDatePlusInfinity);
    default:
      return Value::boolean(true);
  }
}

// The result is TEXT, the instant written out for the zone, and not another timestamp.
SqlResult<Value> at_timezone(const FunctionArgs& args) {
  if (auto ok = expect_arg_count(args.name, args.size(), 2); !ok) {
    return std::unexpected(ok.error());
  }
  if (args.any_null()) return Value::null();
  auto micros = expect_timestamp_arg(args[0]);
  if (!micros) return std::unexpected(micros.error());
  if (args[1].tag() != ValueTag::Text) return type_mismatch("TEXT time zone", args[1]);
  // "UTC+3" reads as three hours east in ISO terms but west in POSIX terms, so it is
  // refused rather than guessed.
  const std::string_view zone = args[1].as_text();
  // The upper-cased copy serves only this test, so 'utc+3' is refused as well. The error text and
  // the formatter receive the zone as the caller spelled it, and plain 'UTC' passes through.
  const std::string upper = base::ascii_upper(zone);
  if (upper.size() >= 4 && (upper.starts_with("UTC+") || upper.starts_with("UTC-"))) {
    return std::unexpected(SqlError::invalid_timezone(
        fmt::format("'{}' is ambiguous \u2014 use ISO-8601 offset like '+05:00' or named zone like "
                    "'Etc/GMT-5'",
                    zone)));
  }
  auto text = format_timestamp_in_zone(*micros, zone);
  if (!text) return std::unexpected(text.error());
  return Value::text(*text);
}

}  // namespace

// AT_TIMEZONE is reached through the default branch, so a name newly routed here needs its own
// case or it will be evaluated as AT_TIMEZONE.
SqlResult<Value> eval_datetime_conversion(ScalarFunction fn, const FunctionArgs& args) {
  switch (fn) {
    case F::Date:
      return date_of(args);
    case F::Time:
      return time_of(args);
    case F::Datetime:
      return datetime_of(args);
    case F::Strftime:
      return strftime(args);
    case F::Julianday:
      return julianday(args);
    case F::Unixepoch:
      return unixepoch(args);
    case F::Isfinite:
      return isfinite(args);
    default:
      return at_timezone(args);
  }
}

}  // namespace keldorn::sql
