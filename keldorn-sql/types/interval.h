// The SQL interval: three independent signed fields, never normalised on creation.
// Its length counts a month as 30 days; the length needs 128 bits in general.
#pragma once

#include <cstdint>

namespace keldorn::sql {

inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
inline constexpr std::int64_t kMicrosPerMonth = 30 * kMicrosPerDay;

struct Interval {
  std::int32_t months;
  std::int32_t days;
  std::int64_t micros;

  friend constexpr bool operator==(const Interval&, const Interval&) = default;
};

// months x 30 days + days + micros, in microseconds.
constexpr __int128 interval_length(const Interval& iv) {
  return static_cast<__int128>(iv.months) * kMicrosPerMonth +
         static_cast<__int128>(iv.days) * kMicrosPerDay + iv.micros;
}

}  // namespace keldorn::sql
