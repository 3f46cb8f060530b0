/*
 * Checks date, time, timestamp and interval arithmetic in two ways. A table pairs results with the
 * text they must show, covering infinities, clamping, wrapping and range errors. A randomised test
 * then compares timestamp_add_interval with a deliberately simple calendar walk. Days and
 * timestamps count from 1970-01-01, and interval fields run months, days, microseconds.
 */
#include "keldorn-sql/eval/datetime_arithmetic.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "eval_test_support.h"
#include "keldorn-sql/conversions/value_text.h"

namespace keldorn::sql {
namespace {

// The operation has already run by the time a case exists: its result is stored here, and the test
// body only renders and compares it.
struct ArithmeticCase {
  const char* name;
  SqlResult<Value> result;
  const char* expected;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os) {
  *os << c.name;
}

class DatetimeArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(DatetimeArithmetic, GivesExpected) {
  EXPECT_EQ(testing::show(GetParam().result), GetParam().expected);
}

// The largest value of the integer type stands for infinity and the smallest timestamp for minus
// infinity, so finite results must never land on them.
constexpr std::int32_t kPlusInfinity = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kTsPlusInfinity = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kTsMinusInfinity = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kFeb28 = 19781;  // 2024-02-28
// Day 19753 is 2024-01-31, and 36000000000 microseconds are 10 hours.
constexpr std::int64_t kJan31At10 = 19753 * kMicrosPerDay + 36000000000;

// Lifts a typed result into a Value result, so that functions returning day numbers, microseconds
// or intervals can share one table. An error passes through unchanged and make is not called.
template <typename T, typename Make>
SqlResult<Value> as_value(SqlResult<T> r, Make make) {
  if (!r) return std::unexpected(r.error());
  return make(*r);
}
SqlResult<Value> date(SqlResult<std::int32_t> r) {
  return as_value(r, Value::date);
}
SqlResult<Value> ts(SqlResult<std::int64_t> r) {
  return as_value(r, Value::timestamp);
}
SqlResult<Value> time(SqlResult<std::int64_t> r) {
  return as_value(r, Value::time);
}
SqlResult<Value> iv(SqlResult<Interval> r) {
  return as_value(r, Value::interval);
}
// eval_datetime_op has three outcomes: an error, a value, or an empty optional when it leaves the
// operator to others. The last is shown as the text "undecided", which ComparisonUndecided expects
// for a less-than on two dates.
SqlResult<Value> op(Value l, BinaryOperator o, Value r) {
  auto v = eval_datetime_op(l, o, r);
  if (!v) return std::unexpected(v.error());
  return v->value_or(Value::text("undecided"));
}

std::vector<ArithmeticCase> arithmetic_cases() {
  using B = BinaryOperator;
  const Interval month{1, 0, 0}, month_day{1, 1, 0}, day{0, 1, 0};
  // DateOntoInfinity adds 1 to the largest finite date; the sum would equal the infinity value, so
  // an error is expected. Times wrap around midnight: 23:30 plus one hour is 00:30, and 00:10
  // minus 20 minutes is 23:50. Scaling carries fractions down to smaller units, with a month taken
  // as 30 days: half a month is 15 days and a third of a day is 8 hours. Infinity times zero is
  // expected to be zero, while infinity times a day is out of range.
  return {
      {"DatePlusTwoDays", date(date_add_days(kFeb28, 2)), "DATE 2024-03-01"},
      {"InfiniteDatePlusDays", date(date_add_days(kPlusInfinity, 5)), "DATE infinity"},
      {"DatePlusHugeDays", date(date_add_days(kFeb28, 2147483647)),
       "error: invalid value: date out of range"},
      {"DateOntoInfinity", date(date_add_days(kPlusInfinity - 1, 1)),
       "error: invalid value: date out of range"},
      {"DateMinusDate", op(Value::date(19783), B::Sub, Value::date(19754)), "INTEGER 29"},
      {"InfiniteDateDifference", op(Value::date(kPlusInfinity), B::Sub, Value::date(0)),
       "error: invalid value: cannot subtract infinite dates"},
      {"MonthClampsDay", ts(timestamp_add_interval(kJan31At10, month)),
       "TIMESTAMP 2024-02-29 10:00:00"},
      {"MonthThenDay", ts(timestamp_add_interval(kJan31At10, month_day)),
       "TIMESTAMP 2024-03-01 10:00:00"},
      {"MonthInCommonYear", ts(timestamp_add_interval(19388 * kMicrosPerDay, month)),
       "TIMESTAMP 2023-02-28 00:00:00"},
      {"DatePlusMonth", ts(date_add_interval(19753, month)), "TIMESTAMP 2024-02-29 00:00:00"},
      {"InfiniteTimestampPlusInterval", ts(timestamp_add_interval(kTsPlusInfinity, day)),
       "TIMESTAMP infinity"},
      {"SubtractInfiniteTimestamp", iv(timestamp_diff(0, kTsMinusInfinity)),
       "error: invalid value: cannot subtract infinite timestamps"},
      {"TimestampDifference",
       iv(timestamp_diff(19724 * kMicrosPerDay + 43200000000, 19723 * kMicrosPerDay)),
       "INTERVAL 1 day 12:00:00"},
      {"NegativeTimestampDifference",
       iv(timestamp_diff(19723 * kMicrosPerDay, 19724 * kMicrosPerDay + 43200000000)),
       "INTERVAL -1 day -12:00:00"},
      {"TimeWrapsForward", time(time_add_interval(84600000000, {0, 0, 3600000000})),
       "TIME 00:30:00"},
      {"TimeWrapsBackward", op(Value::time(600000000), B::Sub, Value::interval({0, 0, 1200000000})),
       "TIME 23:50:00"},
      {"TimePlusDay", time(time_add_interval(0, day)),
       "error: invalid value: cannot add month/day interval to TIME"},
      {"MonthTimesHalf", iv(interval_scale(month, 0.5, ScaleMode::Multiply)), "INTERVAL 15 days"},
      {"DayDividedByThree", op(Value::interval(day), B::Div, Value::integer(3)),
       "INTERVAL 08:00:00"},
      {"MonthDividedByZero", op(Value::interval(month), B::Div, Value::integer(0)),
       "error: division by zero"},
      {"DayTimesNan", iv(interval_scale(day, std::nan(""), ScaleMode::Multiply)),
       "error: invalid value: interval out of range"},
      {"DayDividedByInfinity", iv(interval_scale(day, INFINITY, ScaleMode::Divide)),
       "INTERVAL 00:00:00"},
      {"ZeroTimesInfinity", iv(interval_scale({0, 0, 0}, INFINITY, ScaleMode::Multiply)),
       "INTERVAL 00:00:00"},
      {"DayTimesInfinity", iv(interval_scale(day, INFINITY, ScaleMode::Multiply)),
       "error: invalid value: interval out of range"},
      {"MonthsOverflow", iv(interval_add({2147483647, 0, 0}, month)),
       "error: invalid value: interval out of range"},
      {"NegateSmallestDays", iv(interval_negate({0, std::numeric_limits<std::int32_t>::min(), 0})),
       "error: invalid value: interval out of range"},
      {"IntegerTimesInterval", op(Value::integer(3), B::Mul, Value::interval(day)),
       "INTERVAL 3 days"},
      {"TimeMinusTime", op(Value::time(3600000000), B::Sub, Value::time(7200000000)),
       "INTERVAL -01:00:00"},
      {"ComparisonUndecided", op(Value::date(0), B::Lt, Value::date(1)), "TEXT undecided"},
  };
}

INSTANTIATE_TEST_SUITE_P(Eval, DatetimeArithmetic, ::testing::ValuesIn(arithmetic_cases()),
                         [](const auto& info) { return testing::test_name(info.param.name); });

bool is_leap_slow(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
std::int64_t days_in_month_slow(std::int64_t y, int m) {
  if (m == 2) return is_leap_slow(y) ? 29 : 28;
  return (m == 4 || m == 6 || m == 9 || m == 11) ? 30 : 31;
}

// The slow reference: step whole months one at a time on (year, month, day), then
// days one at a time, then microseconds.
std::int64_t reference_add(std::int64_t ts, Interval iv) {
  // Floor division, so that the time of day stays between 0 and one day less a microsecond even
  // before 1970. For ts = -1 the day is -1 and the time of day is the last microsecond of
  // 1969-12-31; plain division would give day 0 and a negative time.
  std::int64_t day = ts >= 0 ? ts / kMicrosPerDay : -((-ts + kMicrosPerDay - 1) / kMicrosPerDay);
  const std::int64_t time_of_day = ts - day * kMicrosPerDay;
  std::int64_t y = 1970;
  int m = 1, d = 1;
  for (std::int64_t k = 0; k < day; ++k) {  // walk forward from the epoch
    if (++d > static_cast<int>(days_in_month_slow(y, m))) d = 1, ++m;
    if (m > 12) m = 1, ++y;
  }
  // The mirror walk for days before the epoch. From 1970-01-01 one step takes d to 0, which moves
  // to December 1969 and sets d to 31.
  for (std::int64_t k = 0; k > day; --k) {
    if (--d < 1) {
      if (--m < 1) m = 12, --y;
      d = static_cast<int>(days_in_month_slow(y, m));
    }
  }
  // Remembered so that the clamp happens once, in the month finally reached. January 31 plus two
  // months is March 31; clamping on the way through February would give March 29 or 28.
  const int original_day = d;
  for (int k = 0; k < iv.months; ++k) {
    if (++m > 12) m = 1, ++y;
  }
  for (int k = 0; k > iv.months; --k) {
    if (--m < 1) m = 12, --y;
  }
  d = std::min<int>(original_day, static_cast<int>(days_in_month_slow(y, m)));
  // Back to a day number by counting from the epoch.
  std::int64_t n = 0;
  // At most one of the two loops runs: years after 1970 are added, earlier ones subtracted, which
  // gives January 1 of year y. The months and days within that year are then added in both cases.
  for (std::int64_t yy = 1970; yy < y; ++yy) n += is_leap_slow(yy) ? 366 : 365;
  for (std::int64_t yy = y; yy < 1970; ++yy) n -= is_leap_slow(yy) ? 366 : 365;
  for (int mm = 1; mm < m; ++mm) n += days_in_month_slow(y, mm);
  n += d - 1;
  // Days and microseconds are added linearly after the month step, so a time part that crosses
  // midnight moves the date and does not wrap.
  return (n + iv.days) * kMicrosPerDay + time_of_day + iv.micros;
}

TEST(TimestampPlusInterval, AgreesWithSlowCivilReference) {
  // The fixed seed makes a failing case come back on the next run of the same build.
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::int64_t> days(-200000, 200000);  // about 1422..2517
  std::uniform_int_distribution<std::int64_t> micros(0, kMicrosPerDay - 1);
  std::uniform_int_distribution<std::int32_t> months(-400, 400), shift(-1000, 1000);
  for (int i = 0; i < 300; ++i) {
    const std::int64_t start = days(rng) * kMicrosPerDay + micros(rng);
    // Subtracting half a day gives time parts from -12 hours to just under +12 hours. Braces
    // evaluate their items from left to right, so the order of the three draws is fixed.
    const Interval iv{months(rng), shift(rng), micros(rng) - kMicrosPerDay / 2};
    auto got = timestamp_add_interval(start, iv);
    // The dates stay centuries away from the range limits, so an error here is a failure and not
    // an overflow to be skipped.
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(*got, reference_add(start, iv))
        << format_timestamp(start) << " + " << format_interval(iv.months, iv.days, iv.micros);
  }
}

}  // namespace
}  // namespace keldorn::sql
