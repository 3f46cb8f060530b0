// The reader of INTERVAL texts: the ISO 8601 duration form ("P1Y2M3DT4H5M6S", "-P1D")
// and the word form ("1 year 2 mons 3 days 04:05:06", "@ 3 days ago"). Fractions spill
// into the smaller fields (a month counts 30 days, a week 7); the three fields are
// otherwise kept as written. Every interval the engine renders reads back, except one
// whose micros hold the i64 minimum. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The interval, or InvalidIntervalLiteral naming what failed.
SqlResult<Interval> parse_interval_literal(std::string_view text);

// A number "[sign]digits[.digits]" as its integer part and its signed fraction
// ("-.5" is (0, -0.5)); InvalidIntervalLiteral "invalid number: {}" or "field value out
// of range: {}".
SqlResult<std::pair<std::int64_t, double>> parse_interval_number(std::string_view text);

}  // namespace keldorn::sql
