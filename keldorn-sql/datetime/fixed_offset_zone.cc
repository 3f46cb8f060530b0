/*
 * Renders any 64-bit offset as text and admits as a zone only those within the limit. The range
 * check formats the refused value for its message, so the renderer must also cope with offsets no
 * zone may hold.
 */
#include "keldorn-sql/datetime/fixed_offset_zone.h"

#include <fmt/format.h>

namespace keldorn::sql {

std::string format_utc_offset(std::int64_t seconds) {
  char sign = seconds < 0 ? '-' : '+';
  // The magnitude as unsigned, so the most negative offset does not overflow.
  std::uint64_t magnitude =
      seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  // For -19830 the magnitude splits into 5, 30 and 30, giving -05:30:30. Hours are not wrapped at
  // 24.
  std::uint64_t hours = magnitude / 3600, minutes = magnitude / 60 % 60, rest = magnitude % 60;
  if (rest == 0) return fmt::format("{}{:02}:{:02}", sign, hours, minutes);
  return fmt::format("{}{:02}:{:02}:{:02}", sign, hours, minutes, rest);
}

SqlResult<FixedOffsetZone> fixed_offset_zone(std::int64_t seconds) {
  if (seconds > kMaxUtcOffsetSeconds || seconds < -kMaxUtcOffsetSeconds) {
    return std::unexpected(SqlError::invalid_timezone(
        fmt::format("UTC offset {} is outside PostgreSQL's -15:59:59..+15:59:59 range",
                    format_utc_offset(seconds))));
  }
  return FixedOffsetZone{static_cast<std::int32_t>(seconds)};
}

}  // namespace keldorn::sql
