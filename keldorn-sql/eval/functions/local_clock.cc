/*
 * Reads the statement's instant once per call, shifts it by the session zone's offset, and splits
 * the result into a date, a time or a timestamp. The three public functions share
 * local_micros_now, so its range and overflow errors reach their callers unchanged.
 */
#include "keldorn-sql/eval/functions/local_clock.h"

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/eval/functions/datetime_arguments.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/types/interval.h"

namespace keldorn::sql {

namespace {

SqlResult<std::int64_t> local_micros_now() {
  const std::int64_t instant = statement_clock_or_now();
  // Checked before the zone is known, so an injected clock beyond the zone database fails
  // the same way in UTC as in a named zone.
  if (!within_zoned_range(instant)) {
    return std::unexpected(SqlError::invalid_timestamp_literal(zoned_range_error_text(instant)));
  }
  const TimeZoneHandle& zone = datetime_zone();
  if (!zone) return instant;
  // Floor division keeps the remainder non-negative before the epoch: instant -1 gives second -1
  // and 999,999,000 nanoseconds, where truncation would give second 0 and a negative remainder.
  const std::int64_t seconds = temporal::floor_div(instant, temporal::kMicrosPerSecond);
  const auto nanos =
      static_cast<std::uint32_t>((instant - seconds * temporal::kMicrosPerSecond) * 1000);
  const std::int64_t offset = zone->utc_offset_seconds(seconds, nanos);
  std::int64_t local = 0;
  if (__builtin_add_overflow(instant, offset * temporal::kMicrosPerSecond, &local)) {
    return std::unexpected(timestamp_out_of_range());
  }
  return local;
}

}  // namespace

SqlResult<std::int32_t> local_date_now() {
  auto local = local_micros_now();
  if (!local) return std::unexpected(local.error());
  return static_cast<std::int32_t>(temporal::floor_div(*local, kMicrosPerDay));
}

SqlResult<std::int64_t> local_time_now() {
  auto local = local_micros_now();
  if (!local) return std::unexpected(local.error());
  // Subtracting the floored day keeps the result within [0, one day), even for negative local
  // values.
  return *local - temporal::floor_div(*local, kMicrosPerDay) * kMicrosPerDay;
}

SqlResult<std::int64_t> local_timestamp_now() {
  auto local = local_micros_now();
  if (!local) return std::unexpected(local.error());
  // The shift can land on a value reserved for an infinite timestamp, which would then no longer
  // read as a finite instant.
  if (*local == kTimestampMinusInfinity || *local == kTimestampPlusInfinity) {
    return std::unexpected(timestamp_out_of_range());
  }
  return *local;
}

}  // namespace keldorn::sql
