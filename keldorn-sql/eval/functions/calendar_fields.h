// Dates and times of day built from their fields, as MAKE_DATE, MAKE_TIME and
// MAKE_TIMESTAMP give them. Year 0 does not exist and negative years count BC (-1 is
// 1 BC); the date must exist in the proleptic Gregorian calendar. A time of day may be
// 24:00:00 exactly. Refusals name the calling function's label.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Days since 1970-01-01, or InvalidDateLiteral "{label}: date field value out of range:
// {year}-{month}-{day}".
SqlResult<std::int32_t> make_date_value(std::string_view label, std::int64_t year,
                                        std::int64_t month, std::int64_t day);

// Microseconds since midnight. INTEGER seconds are whole seconds, REAL seconds are
// rounded to the microsecond half to even; other kinds are a type mismatch against
// "numeric seconds"; fields out of range are InvalidTimeLiteral "{label}: time field
// value out of range: {hour}:{minute}:{seconds}".
SqlResult<std::int64_t> make_time_value(std::string_view label, std::int64_t hour,
                                        std::int64_t minute, const Value& seconds);

}  // namespace keldorn::sql
