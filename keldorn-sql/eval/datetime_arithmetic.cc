/*
 * Implements +, -, * and / where dates, times, timestamps and intervals are involved.
 * `eval_datetime_op` picks a helper from the two operand tags and wraps its raw result in a value
 * of the right type. The helpers check ranges themselves and report overflow as an error. Infinite
 * dates and timestamps are reserved values: day and interval addition passes them through,
 * differences refuse them, and finite results that would land on one are rejected.
 */
#include "keldorn-sql/eval/datetime_arithmetic.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "keldorn-sql/conversions/text_conversions.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"

namespace keldorn::sql {

namespace {

using Op = BinaryOperator;
// Held in 64 bits so that wide results are compared before they are narrowed.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

std::unexpected<SqlError> out_of_range(const char* what) {
  return std::unexpected(SqlError::invalid_value(what));
}

bool is_infinite_date(std::int32_t d) {
  return d == kDateMinusInfinity || d == kDatePlusInfinity;
}
bool is_infinite_timestamp(std::int64_t t) {
  return t == kTimestampMinusInfinity || t == kTimestampPlusInfinity;
}

SqlResult<std::int32_t> checked_date(std::int64_t r, bool overflow) {
  // The narrowing cast is reached only once the range tests have passed. A finite sum that equals
  // a reserved infinity is refused too, or it would silently turn into an infinite date.
  if (overflow || r < kI32Min || r > kI32Max || is_infinite_date(static_cast<std::int32_t>(r))) {
    return out_of_range("date out of range");
  }
  return static_cast<std::int32_t>(r);
}

std::string type_names(const Value& l, const Value& r) {
  return fmt::format("{} and {}", fmt_data_type(value_data_type(l)),
                     fmt_data_type(value_data_type(r)));
}

// Keeps a failed helper an error and makes a success a filled optional, so neither can be mistaken
// for the empty optional that `eval_datetime_op` returns for unsupported pairs.
template <typename T, typename Make>
SqlResult<std::optional<Value>> wrap(SqlResult<T> r, Make make) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<Value>(make(*r));
}

SqlResult<std::optional<Value>> as_date(SqlResult<std::int32_t> r) {
  return wrap(std::move(r), [](std::int32_t d) { return Value::date(d); });
}
SqlResult<std::optional<Value>> as_timestamp(SqlResult<std::int64_t> r) {
  return wrap(std::move(r), [](std::int64_t t) { return Value::timestamp(t); });
}
SqlResult<std::optional<Value>> as_time(SqlResult<std::int64_t> r) {
  return wrap(std::move(r), [](std::int64_t t) { return Value::time(t); });
}
SqlResult<std::optional<Value>> as_interval(SqlResult<Interval> r) {
  return wrap(std::move(r), [](Interval iv) { return Value::interval(iv); });
}

SqlResult<Interval> negated_then(Interval iv) {
  return interval_negate(iv);
}

}  // namespace

SqlResult<std::int32_t> date_add_days(std::int32_t date, std::int64_t days) {
  // Infinity absorbs any number of days, even one that would overflow.
  if (is_infinite_date(date)) return date;
  std::int64_t r = 0;
  bool overflow = __builtin_add_overflow(static_cast<std::int64_t>(date), days, &r);
  return checked_date(r, overflow);
}

SqlResult<std::int32_t> date_sub_days(std::int32_t date, std::int64_t days) {
  if (is_infinite_date(date)) return date;
  std::int64_t r = 0;
  bool overflow = __builtin_sub_overflow(static_cast<std::int64_t>(date), days, &r);
  return checked_date(r, overflow);
}

SqlResult<std::int64_t> date_diff_days(std::int32_t a, std::int32_t b) {
  if (is_infinite_date(a) || is_infinite_date(b)) {
    return out_of_range("cannot subtract infinite dates");
  }
  // Widening first means that the difference of two 32-bit dates cannot overflow.
  return static_cast<std::int64_t>(a) - b;
}

SqlResult<std::int64_t> date_add_interval(std::int32_t date, Interval iv) {
  // Goes through a timestamp so that the interval's micros take effect; a failed conversion is
  // returned as it is.
  auto ts = text_conversions::date_to_timestamp(date);
  if (!ts) return std::unexpected(std::move(ts.error()));
  return timestamp_add_interval(ts->as_timestamp(), iv);
}

// Applies months first, then days and micros. The order matters: 31 January 2023 plus 1 month 1
// day is clamped to 28 February and then moved to 1 March.
SqlResult<std::int64_t> timestamp_add_interval(std::int64_t timestamp, Interval iv) {
  if (is_infinite_timestamp(timestamp)) return timestamp;
  // Floor division keeps the time of day non-negative for negative timestamps: -1 gives day -1 and
  // the last microsecond of that day.
  std::int64_t day = temporal::floor_div(timestamp, kMicrosPerDay);
  const std::int64_t time_of_day = timestamp - day * kMicrosPerDay;
  if (iv.months != 0) {
    const CivilDate civil = civil_from_days(day);
    // Months are counted from zero across years. January 2023 minus one month is 24276 - 1 =
    // 24275, whose floor by 12 is year 2022, leaving 11 + 1 = month 12.
    const std::int64_t count = civil.year * 12 + (civil.month - 1) + iv.months;
    const std::int64_t year = temporal::floor_div(count, 12);
    const auto month = static_cast<std::uint32_t>(count - year * 12 + 1);
    // A day that the target month lacks becomes that month's last day.
    const std::uint32_t day_of_month = std::min(civil.day, days_in_month(year, month));
    day = days_from_civil(year, month, day_of_month);
  }
  // 128 bits are needed because a 32-bit day count times the micros in a day can reach about
  // 1.9e20, past the 64-bit limit.
  const __int128 total = (static_cast<__int128>(day) + iv.days) * kMicrosPerDay +
                         static_cast<__int128>(iv.micros) + time_of_day;
  if (total < std::numeric_limits<std::int64_t>::min() ||
      total > std::numeric_limits<std::int64_t>::max() ||
      is_infinite_timestamp(static_cast<std::int64_t>(total))) {
    return out_of_range("timestamp out of range");
  }
  return static_cast<std::int64_t>(total);
}

SqlResult<Interval> timestamp_diff(std::int64_t a, std::int64_t b) {
  if (is_infinite_timestamp(a) || is_infinite_timestamp(b)) {
    return out_of_range("cannot subtract infinite timestamps");
  }
  std::int64_t d = 0;
  if (__builtin_sub_overflow(a, b, &d)) return out_of_range("interval out of range");
  // Months stay 0, since a span of micros has no fixed month length. Division truncates toward
  // zero, so days and micros share a sign: -25 hours becomes -1 day and -1 hour. The day count of
  // a 64-bit span fits in 32 bits.
  return Interval{0, static_cast<std::int32_t>(d / kMicrosPerDay), d % kMicrosPerDay};
}

SqlResult<std::int64_t> time_add_interval(std::int64_t time, Interval iv) {
  if (iv.months != 0 || iv.days != 0) {
    return out_of_range("cannot add month/day interval to TIME");
  }
  // The result wraps around midnight: 23:00 plus 2 hours is 01:00. A C++ remainder keeps the sign
  // of the sum, so 01:00 minus 2 hours first gives -1 hour and needs a day added to become 23:00.
  const __int128 sum = static_cast<__int128>(time) + iv.micros;
  __int128 r = sum % kMicrosPerDay;
  if (r < 0) r += kMicrosPerDay;
  return static_cast<std::int64_t>(r);
}

// Adds field by field with no carry between fields: 20 days plus 20 days is 40 days, not a month
// and some days.
SqlResult<Interval> interval_add(Interval a, Interval b) {
  Interval r{};
  if (__builtin_add_overflow(a.months, b.months, &r.months) ||
      __builtin_add_overflow(a.days, b.days, &r.days) ||
      __builtin_add_overflow(a.micros, b.micros, &r.micros)) {
    return out_of_range("interval out of range");
  }
  return r;
}

// Subtracts directly rather than adding a negation, so a field at its minimum can still succeed:
// -1 - (-2147483648) is 2147483647.
SqlResult<Interval> interval_sub(Interval a, Interval b) {
  Interval r{};
  if (__builtin_sub_overflow(a.months, b.months, &r.months) ||
      __builtin_sub_overflow(a.days, b.days, &r.days) ||
      __builtin_sub_overflow(a.micros, b.micros, &r.micros)) {
    return out_of_range("interval out of range");
  }
  return r;
}

SqlResult<Interval> interval_negate(Interval iv) {
  // The minimum of a two's complement type has no positive counterpart, so negating it would
  // overflow.
  if (iv.months == std::numeric_limits<std::int32_t>::min() ||
      iv.days == std::numeric_limits<std::int32_t>::min() ||
      iv.micros == std::numeric_limits<std::int64_t>::min()) {
    return out_of_range("interval out of range");
  }
  return Interval{-iv.months, -iv.days, -iv.micros};
}

SqlResult<Interval> interval_mul_int(Interval iv, std::int64_t k) {
  std::int64_t months = 0, days = 0, micros = 0;
  // Fitting in 64 bits is not enough for months and days: 3 months times 1000000000 passes the
  // multiplication but exceeds the 32-bit field.
  if (__builtin_mul_overflow(static_cast<std::int64_t>(iv.months), k, &months) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(iv.days), k, &days) ||
      __builtin_mul_overflow(iv.micros, k, &micros) || months < kI32Min || months > kI32Max ||
      days < kI32Min || days > kI32Max) {
    return out_of_range("interval out of range");
  }
  return Interval{static_cast<std::int32_t>(months), static_cast<std::int32_t>(days), micros};
}

SqlResult<Interval> interval_scale(Interval iv, double factor, ScaleMode mode) {
  return interval_scale_fields(static_cast<double>(iv.months), static_cast<double>(iv.days),
                               static_cast<double>(iv.micros), factor, mode);
}

// Scales each field and hands fractions down: part of a month becomes days at 30 per month, and
// part of a day becomes time. One month divided by 4 is 0.25 months, then 7.5 days, giving 7 days
// 12 hours.
SqlResult<Interval> interval_scale_fields(double months, double days, double micros, double factor,
                                          ScaleMode mode) {
  const bool divide = mode == ScaleMode::Divide;
  if (std::isnan(factor)) return out_of_range("interval out of range");
  if (std::isinf(factor)) {
    // Settled before the arithmetic because zero times infinity would be NaN. Division by infinity
    // gives the zero interval.
    if (divide || (months == 0 && days == 0 && micros == 0)) return Interval{0, 0, 0};
    return out_of_range("interval out of range");
  }
  if (divide && factor == 0.0) return std::unexpected(SqlError::division_by_zero());
  auto apply = [&](double x) { return divide ? x / factor : x * factor; };
  constexpr double kI32Bound = 2147483648.0;
  const double m = apply(months);
  // Written as a negated range so that NaN fails as well. It must precede the integer casts, which
  // are undefined for a double out of range.
  if (!(m >= -kI32Bound && m < kI32Bound)) return out_of_range("interval out of range");
  const double mi = std::trunc(m);
  const double d = apply(days);
  if (!(d >= -kI32Bound && d < kI32Bound)) return out_of_range("interval out of range");
  std::int64_t di = static_cast<std::int64_t>(std::trunc(d));
  // Rounding to six decimals stops a day count such as 20.99999999999 from being truncated to 20.
  const double mr = std::rint((m - mi) * 30.0 * 1000000.0) / 1000000.0;
  double s =
      std::rint(((mr - std::trunc(mr)) + (d - std::trunc(d))) * 86400.0 * 1000000.0) / 1000000.0;
  // Two fractions of a day can add up to more than one day. For 1 month 1 day times 0.65 they are
  // 0.5 and 0.65, or 99360 seconds: one day is carried, 12960 seconds remain, and the result is 20
  // days 3:36.
  if (std::fabs(s) >= 86400.0) {
    const double k = std::trunc(s / 86400.0);
    di += static_cast<std::int64_t>(k);
    if (di < kI32Min || di > kI32Max) return out_of_range("interval out of range");
    s -= k * 86400.0;
  }
  const std::int64_t whole_days = di + static_cast<std::int64_t>(std::trunc(mr));
  if (whole_days < kI32Min || whole_days > kI32Max) return out_of_range("interval out of range");
  // Scaled micros are not carried into days: 20 hours times 2 stays 40 hours.
  const double u = std::rint(s * 1000000.0 + apply(micros));
  // The upper bound is exclusive because 2^63 is exact as a double while the largest 64-bit
  // integer is not.
  if (!(u >= -9223372036854775808.0 && u < 9223372036854775808.0)) {
    return out_of_range("interval out of range");
  }
  return Interval{static_cast<std::int32_t>(mi), static_cast<std::int32_t>(whole_days),
                  static_cast<std::int64_t>(u)};
}

// Has three outcomes: a value, an error, or an empty optional when no rule covers the operator and
// the operand kinds.
SqlResult<std::optional<Value>> eval_datetime_op(const Value& left, BinaryOperator op,
                                                 const Value& right) {
  const ValueTag l = left.tag(), r = right.tag();
  // A REAL on either side is enough to be refused, whatever the other operand is, so plain numeric
  // sums must be settled before this call.
  if ((op == Op::Add || op == Op::Sub) && (l == ValueTag::Real || r == ValueTag::Real)) {
    return std::unexpected(
        SqlError::type_mismatch("INTEGER or INTERVAL for date/time arithmetic (use CAST for REAL)",
                                type_names(left, right)));
  }
  // An integer beside a timestamp names no unit, unlike one beside a date, which counts days.
  auto needs_interval = [&] {
    return std::unexpected(
        SqlError::type_mismatch("INTERVAL (use CAST or explicit unit)", type_names(left, right)));
  };
  using T = ValueTag;
  switch (l) {
    case T::Integer:
      if (op == Op::Add && r == T::Date)
        return as_date(date_add_days(right.as_date(), left.as_integer()));
      if (op == Op::Add && r == T::Timestamp) return needs_interval();
      if (op == Op::Mul && r == T::Interval) {
        return as_interval(interval_mul_int(right.as_interval(), left.as_integer()));
      }
      break;
    case T::Real:
      if (op == Op::Mul && r == T::Interval) {
        return as_interval(
            interval_scale(right.as_interval(), left.as_real(), ScaleMode::Multiply));
      }
      break;
    case T::Time:
      if (op == Op::Add && r == T::Interval)
        return as_time(time_add_interval(left.as_time(), right.as_interval()));
      if (op == Op::Sub && r == T::Time) {
        // The difference is signed and does not wrap: 01:00 minus 23:00 is -22 hours.
        return std::optional<Value>(
            Value::interval(Interval{0, 0, left.as_time() - right.as_time()}));
      }
      if (op == Op::Sub && r == T::Interval) {
        // Subtraction adds the negated interval, so a field at its minimum fails here before any
        // time arithmetic.
        auto neg = negated_then(right.as_interval());
        if (!neg) return std::unexpected(std::move(neg.error()));
        return as_time(time_add_interval(left.as_time(), *neg));
      }
      break;
    case T::Date:
      if (op == Op::Add && r == T::Integer)
        return as_date(date_add_days(left.as_date(), right.as_integer()));
      if (op == Op::Add && r == T::Interval) {
        // The result is a timestamp even when the interval holds whole days.
        return as_timestamp(date_add_interval(left.as_date(), right.as_interval()));
      }
      if (op == Op::Sub && r == T::Integer)
        return as_date(date_sub_days(left.as_date(), right.as_integer()));
      if (op == Op::Sub && r == T::Date) {
        // Two dates differ by an INTEGER count of days, whereas two timestamps give an INTERVAL.
        return wrap(date_diff_days(left.as_date(), right.as_date()),
                    [](std::int64_t n) { return Value::integer(n); });
      }
      if (op == Op::Sub && r == T::Interval) {
        auto neg = negated_then(right.as_interval());
        if (!neg) return std::unexpected(std::move(neg.error()));
        return as_timestamp(date_add_interval(left.as_date(), *neg));
      }
      break;
    case T::Timestamp:
      if ((op == Op::Add || op == Op::Sub) && r == T::Integer) return needs_interval();
      if (op == Op::Add && r == T::Interval) {
        return as_timestamp(timestamp_add_interval(left.as_timestamp(), right.as_interval()));
      }
      if (op == Op::Sub && r == T::Timestamp) {
        return as_interval(timestamp_diff(left.as_timestamp(), right.as_timestamp()));
      }
      if (op == Op::Sub && r == T::Interval) {
        auto neg = negated_then(right.as_interval());
        if (!neg) return std::unexpected(std::move(neg.error()));
        return as_timestamp(timestamp_add_interval(left.as_timestamp(), *neg));
      }
      break;
    case T::Interval:
      // Addition accepts the interval on either side of a date or timestamp; subtraction has no
      // case for an interval on the left of one.
      if (op == Op::Add && r == T::Date) {
        return as_timestamp(date_add_interval(right.as_date(), left.as_interval()));
      }
      if (op == Op::Add && r == T::Timestamp) {
        return as_timestamp(timestamp_add_interval(right.as_timestamp(), left.as_interval()));
      }
      if (op == Op::Add && r == T::Interval) {
        return as_interval(interval_add(left.as_interval(), right.as_interval()));
      }
      if (op == Op::Sub && r == T::Interval) {
        return as_interval(interval_sub(left.as_interval(), right.as_interval()));
      }
      if (op == Op::Mul && r == T::Integer) {
        return as_interval(interval_mul_int(left.as_interval(), right.as_integer()));
      }
      if (op == Op::Mul && r == T::Real) {
        return as_interval(
            interval_scale(left.as_interval(), right.as_real(), ScaleMode::Multiply));
      }
      if (op == Op::Div && r == T::Integer) {
        // Division by an integer goes through doubles so that it can leave fractions: 1 day / 2 is
        // 12 hours. A zero divisor becomes 0.0 and is reported by `interval_scale_fields`.
        return as_interval(interval_scale(
            left.as_interval(), static_cast<double>(right.as_integer()), ScaleMode::Divide));
      }
      if (op == Op::Div && r == T::Real) {
        return as_interval(interval_scale(left.as_interval(), right.as_real(), ScaleMode::Divide));
      }
      break;
    default:
      break;
  }
  return std::optional<Value>();
}

}  // namespace keldorn::sql
