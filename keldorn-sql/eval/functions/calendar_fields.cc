/*
 * Turns separate calendar and clock fields into a day count or a microsecond count, and refuses
 * fields that name no real date or time. Both functions bound the fields before combining them, so
 * the final arithmetic stays in range. Each builds its range refusal in a local lambda that prints
 * the fields as they were given.
 */
#include "keldorn-sql/eval/functions/calendar_fields.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

namespace {
// Beyond this many years no date fits the 32-bit day count, and the calendar
// arithmetic stays far from overflowing.
constexpr std::int64_t kYearLimit = 6'000'000;

}  // namespace

SqlResult<std::int32_t> make_date_value(std::string_view label, std::int64_t year,
                                        std::int64_t month, std::int64_t day) {
  auto refuse = [&] {
    return std::unexpected(SqlError::invalid_date_literal(
        fmt::format("{}: date field value out of range: {}-{}-{}", label, year, month, day)));
  };
  if (year == 0 || year > kYearLimit || year < -kYearLimit) return refuse();
  // Checked before the casts to 32 bits: a month of 4294967297 would otherwise wrap to 1 and pass
  // as January.
  if (month < 0 || month > 255 || day < 0 || day > 255) return refuse();
  // Astronomical numbering puts 1 BC at year 0.
  const std::int64_t astronomical = year < 0 ? year + 1 : year;
  const auto m = static_cast<std::uint32_t>(month);
  const auto d = static_cast<std::uint32_t>(day);
  // The month is tested before days_in_month is called with it. Since 1 BC is astronomical year 0,
  // a leap year, -1-2-29 is accepted.
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(astronomical, m)) return refuse();
  const std::int64_t days = days_from_civil(astronomical, m, d);
  if (days <= kDateMinusInfinity || days >= kDatePlusInfinity) return refuse();
  return static_cast<std::int32_t>(days);
}

SqlResult<std::int64_t> make_time_value(std::string_view label, std::int64_t hour,
                                        std::int64_t minute, const Value& seconds) {
  auto refuse = [&] {
    return std::unexpected(
        SqlError::invalid_time_literal(fmt::format("{}: time field value out of range: {}:{}:{}",
                                                   label, hour, minute, display_value(seconds))));
  };
  std::int64_t micros = 0;
  if (seconds.tag() == ValueTag::Integer) {
    if (__builtin_mul_overflow(seconds.as_integer(), temporal::kMicrosPerSecond, &micros))
      return refuse();
  } else if (seconds.tag() == ValueTag::Real) {
    // nearbyint under the default rounding mode rounds half to even.
    const double scaled = std::nearbyint(seconds.as_real() * 1e6);
    // Negating the whole test refuses NaN as well, for which both comparisons are false. The upper
    // bound is exclusive because 2^63 does not fit the result.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) return refuse();
    micros = static_cast<std::int64_t>(scaled);
  } else {
    return type_mismatch("numeric seconds", seconds);
  }
  // Seconds may be exactly 60 and carry into the minute: 10, 59 and 60 give 11:00:00.
  if (hour < 0 || hour > 24 || minute < 0 || minute > 59 || micros < 0 ||
      micros > 60 * temporal::kMicrosPerSecond) {
    return refuse();
  }
  const std::int64_t total = hour * 3'600'000'000 + minute * 60'000'000 + micros;
  if (total > kMicrosPerDay) return refuse();
  return total;
}

}  // namespace keldorn::sql
