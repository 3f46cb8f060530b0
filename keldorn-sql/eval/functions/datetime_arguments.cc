/*
 * Reads date and time arguments as plain microsecond counts and does the small integer steps built
 * on them. Sums and products that could leave 64 bits go through the overflow-checking builtins,
 * so a wrapped value is never returned. The two infinite timestamps are ordinary integers here, so
 * the code compares against them explicitly.
 */
#include "keldorn-sql/eval/functions/datetime_arguments.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/conversions/text_conversions.h"
#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/eval/functions/text_helpers.h"
#include "keldorn-sql/eval/functions/type_errors.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

SqlError timestamp_out_of_range() {
  return SqlError::invalid_value("timestamp out of range");
}

SqlError interval_out_of_range() {
  return SqlError::invalid_value("interval out of range");
}

SqlResult<std::int64_t> expect_timestamp_arg(const Value& v) {
  if (v.tag() == ValueTag::Timestamp) return v.as_timestamp();
  if (v.tag() == ValueTag::Date) {
    auto ts = text_conversions::date_to_timestamp(v.as_date());
    if (!ts) return std::unexpected(ts.error());
    return ts->as_timestamp();
  }
  return type_mismatch("TIMESTAMP or DATE", v);
}

SqlResult<std::int64_t> finite_timestamp_arg(const Value& v, std::string_view function) {
  auto micros = expect_timestamp_arg(v);
  if (!micros) return micros;
  if (*micros == kTimestampMinusInfinity || *micros == kTimestampPlusInfinity) {
    return std::unexpected(SqlError::invalid_value(
        fmt::format("{} is not defined for infinite timestamps", function)));
  }
  return micros;
}

SqlResult<std::int64_t> check_time_precision(std::int64_t micros, std::uint8_t precision) {
  // Returning here leaves only units of 10 or more below, so unit / 2 is an exact half.
  if (precision >= 6) return micros;
  std::int64_t unit = 1;
  for (std::uint8_t i = precision; i < 6; ++i) unit *= 10;
  std::int64_t sum = 0;
  // Half a unit is added away from zero and the remainder then cut off. At precision 0, 1500000
  // becomes 2000000 and -1500000 becomes -2000000.
  const bool overflow = micros >= 0 ? __builtin_add_overflow(micros, unit / 2, &sum)
                                    : __builtin_sub_overflow(micros, unit / 2, &sum);
  if (overflow) return std::unexpected(SqlError::integer_overflow());
  // The remainder has the dividend's sign, so both directions move away from zero.
  return sum - sum % unit;
}

TimeParts time_parts_from_micros(std::uint64_t micros) {
  constexpr std::uint64_t kSecond = 1'000'000;
  const std::uint64_t total_seconds = micros / kSecond;
  // Hours are not reduced modulo 24, so 90061000001 microseconds give 25 hours, 1 minute, 1 second
  // and 1 microsecond.
  return {total_seconds / 3600, total_seconds / 60 % 60, total_seconds % 60, micros % kSecond};
}

SqlResult<std::int64_t> expect_integer_part(const Value& v, std::string_view label) {
  if (v.tag() != ValueTag::Integer) return type_mismatch(fmt::format("INTEGER ({})", label), v);
  return v.as_integer();
}

SqlResult<std::int64_t> timestamp_add_days(std::int64_t micros, std::int64_t days) {
  std::int64_t shift = 0;
  std::int64_t sum = 0;
  // The tests run in order: the addition uses shift only once the product is known to fit, and sum
  // is compared only after a good addition.
  if (__builtin_mul_overflow(days, kMicrosPerDay, &shift) ||
      __builtin_add_overflow(micros, shift, &sum) || sum == kTimestampMinusInfinity ||
      sum == kTimestampPlusInfinity) {
    return std::unexpected(timestamp_out_of_range());
  }
  return sum;
}

bool is_subsec_modifier(std::string_view text) {
  const std::string lower = base::ascii_lower(text);
  return lower == "subsec" || lower == "subsecond";
}

}  // namespace keldorn::sql
