// The JUSTIFY family and AGE's calendar difference. Justifying moves whole 30-day blocks
// of days into months, whole days of microseconds into days, or both, and then makes the
// signs of the fields agree; subtracting two timestamps counts whole calendar years and
// months first, then days, then time. Every overflow is InvalidValue "interval out of
// range". Pure; callable from any thread.
#pragma once

#include <cstdint>

#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<Interval> justify_days(Interval iv);
SqlResult<Interval> justify_hours(Interval iv);
SqlResult<Interval> justify_interval(Interval iv);

// a - b as AGE shows it ("1 mon 2 days"); "cannot subtract infinite timestamps" when
// either is infinite.
SqlResult<Interval> subtract_timestamps(std::int64_t a, std::int64_t b);

}  // namespace keldorn::sql
