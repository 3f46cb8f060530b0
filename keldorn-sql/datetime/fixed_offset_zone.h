// Fixed-offset time zones: a signed number of seconds east of UTC within
// PostgreSQL's -15:59:59..+15:59:59, and the offset's display text.
#pragma once

#include <cstdint>
#include <string>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct FixedOffsetZone {
  std::int32_t offset_seconds = 0;
  bool operator==(const FixedOffsetZone&) const = default;
};

inline constexpr std::int64_t kMaxUtcOffsetSeconds = 57599;

// "+05:30", "-16:00:30": sign, two-digit hours and minutes, seconds when not zero.
std::string format_utc_offset(std::int64_t seconds);

// Fails with InvalidTimezone "UTC offset {} is outside PostgreSQL's
// -15:59:59..+15:59:59 range" beyond 57599 seconds either way.
SqlResult<FixedOffsetZone> fixed_offset_zone(std::int64_t seconds);

}  // namespace keldorn::sql
