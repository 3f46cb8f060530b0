// The date/time argument readers and small calculations the date/time functions share:
// a TIMESTAMP or DATE taken as microseconds, the finite-only variant, precision
// rounding, the split of a time of day, labelled INTEGER parts and the day shift of a
// timestamp. Range failures are InvalidValue.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlError timestamp_out_of_range();
SqlError interval_out_of_range();

// TIMESTAMP unchanged, DATE widened to its midnight (infinite dates to the infinite
// timestamps); anything else a type mismatch against "TIMESTAMP or DATE".
SqlResult<std::int64_t> expect_timestamp_arg(const Value& v);

// As expect_timestamp_arg, refusing the infinite values with "{function} is not defined
// for infinite timestamps".
SqlResult<std::int64_t> finite_timestamp_arg(const Value& v, std::string_view function);

// The value rounded half away from zero to a multiple of 10^(6 - precision)
// microseconds (unchanged for 6); an overflowing rounding sum is an integer overflow.
SqlResult<std::int64_t> check_time_precision(std::int64_t micros, std::uint8_t precision);

struct TimeParts {
  std::uint64_t hours;
  std::uint64_t minutes;
  std::uint64_t seconds;
  std::uint64_t micros;
};
TimeParts time_parts_from_micros(std::uint64_t micros);

// An INTEGER's value; anything else a type mismatch against "INTEGER ({label})".
SqlResult<std::int64_t> expect_integer_part(const Value& v, std::string_view label);

// micros + days whole days; "timestamp out of range" on overflow or when the sum lands
// on one of the infinite values.
SqlResult<std::int64_t> timestamp_add_days(std::int64_t micros, std::int64_t days);

// "subsec" or "subsecond", ASCII case-insensitive.
bool is_subsec_modifier(std::string_view text);

}  // namespace keldorn::sql
