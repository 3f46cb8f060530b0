// Date, time and interval arithmetic: days and intervals added to dates, timestamps and
// times, differences, and interval addition, negation and scaling. Months are added on
// the proleptic Gregorian calendar first (clamping the day of month), then days, then
// microseconds. Infinite dates and timestamps pass through additions unchanged. Every
// range failure is InvalidValue.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<std::int32_t> date_add_days(std::int32_t date, std::int64_t days);
SqlResult<std::int32_t> date_sub_days(std::int32_t date, std::int64_t days);
SqlResult<std::int64_t> date_diff_days(std::int32_t a, std::int32_t b);
SqlResult<std::int64_t> date_add_interval(std::int32_t date, Interval iv);
SqlResult<std::int64_t> timestamp_add_interval(std::int64_t timestamp, Interval iv);
SqlResult<Interval> timestamp_diff(std::int64_t a, std::int64_t b);
SqlResult<std::int64_t> time_add_interval(std::int64_t time, Interval iv);
SqlResult<Interval> interval_add(Interval a, Interval b);
SqlResult<Interval> interval_sub(Interval a, Interval b);
SqlResult<Interval> interval_negate(Interval iv);
SqlResult<Interval> interval_mul_int(Interval iv, std::int64_t k);
enum class ScaleMode : std::uint8_t { Multiply, Divide };
SqlResult<Interval> interval_scale(Interval iv, double factor, ScaleMode mode);
// interval_scale over fields already held as doubles, which may lie beyond an interval's
// own ranges: the mean of AVG over intervals divides the field sums so.
SqlResult<Interval> interval_scale_fields(double months, double days, double micros, double factor,
                                          ScaleMode mode);

// The date/time forms of a binary operator on two non-NULL values of which at least one
// is a date/time kind: a result, an error, or nullopt when the general rules decide
// (comparisons included).
SqlResult<std::optional<Value>> eval_datetime_op(const Value& left, BinaryOperator op,
                                                 const Value& right);

}  // namespace keldorn::sql
