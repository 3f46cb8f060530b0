// What the date/time functions share about the four temporal value kinds: the infinity
// sentinels, the day number and time of day of a timestamp, and the "temporal type"
// mismatch they report for any other kind. Header-only and pure.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <string>

#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql::temporal {

inline constexpr std::int64_t kMicrosPerSecond = 1'000'000;
inline constexpr std::int32_t kDateMin = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t kDateMax = std::numeric_limits<std::int32_t>::max();
inline constexpr std::int64_t kTimestampMin = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kTimestampMax = std::numeric_limits<std::int64_t>::max();

inline bool infinite_date(std::int32_t d) {
  return d == kDateMin || d == kDateMax;
}
inline bool infinite_timestamp(std::int64_t t) {
  return t == kTimestampMin || t == kTimestampMax;
}

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The day number of a timestamp; its time of day is never negative.
inline std::int64_t day_of(std::int64_t t) {
  return floor_div(t, kMicrosPerDay);
}
inline std::int64_t time_of_day(std::int64_t t) {
  return t - day_of(t) * kMicrosPerDay;
}

inline std::unexpected<SqlError> not_temporal(const Value& v) {
  return std::unexpected(
      SqlError::type_mismatch("temporal type", fmt_data_type(value_data_type(v))));
}

}  // namespace keldorn::sql::temporal
