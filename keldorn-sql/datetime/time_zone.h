// The shared time-zone handle of the statement context: a zone answers its UTC offset
// at an instant. UTC and fixed offsets live here; named zones with rules plug in as
// further implementations. Handles are reference-counted and immutable, so a slot or a
// context can hold one on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "keldorn-sql/datetime/fixed_offset_zone.h"

namespace keldorn::sql {

class TimeZone {
 public:
  virtual ~TimeZone() = default;
  // Seconds east of UTC in force at the instant (seconds since 1970-01-01 UTC, floor,
  // plus a sub-second part in nanoseconds).
  virtual std::int32_t utc_offset_seconds(std::int64_t seconds, std::uint32_t nanos) const = 0;
  // The name as a session shows it ("UTC", "+05:30", "Europe/Paris").
  virtual std::string name() const = 0;
};

using TimeZoneHandle = std::shared_ptr<const TimeZone>;

TimeZoneHandle utc_time_zone();
TimeZoneHandle fixed_offset_time_zone(FixedOffsetZone zone);

}  // namespace keldorn::sql
