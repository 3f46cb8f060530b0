// The shared time-zone handle of the statement context: a zone answers its UTC offset
// at an instant and the instant of a local wall-clock time. UTC and fixed offsets live
// here; named zones of the IANA database come from zone_database.h. Handles are
// reference-counted and immutable, so a slot or a context can hold one on any thread.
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
  // The instant (seconds since 1970-01-01 UTC) of a wall-clock time counted in seconds
  // since local 1970-01-01. A local time skipped by a transition, or repeated by one,
  // takes the offset in force before the transition: a skipped time lands after the
  // gap, a repeated one on the earlier instant.
  virtual std::int64_t utc_seconds_of_local(std::int64_t local_seconds) const = 0;
  // The name as a session shows it ("UTC", "+05:30", "Europe/Paris").
  virtual std::string name() const = 0;
};

using TimeZoneHandle = std::shared_ptr<const TimeZone>;

TimeZoneHandle utc_time_zone();
TimeZoneHandle fixed_offset_time_zone(FixedOffsetZone zone);

// The instants every zone conversion accepts, in microseconds since 1970-01-01 UTC:
// -9999-01-02 01:59:59 to 9999-12-30 22:00:00 UTC, so that every local date-time of
// every offset up to 26 hours stays within the years -9999..9999.
inline constexpr std::int64_t kMinZonedMicros = -377'705'023'201'000'000;
inline constexpr std::int64_t kMaxZonedMicros = 253'402'207'200'000'000;

inline bool within_zoned_range(std::int64_t micros) {
  return micros >= kMinZonedMicros && micros <= kMaxZonedMicros;
}

// The description of an instant outside that range, for the messages that quote it.
std::string zoned_range_error_text(std::int64_t micros);

}  // namespace keldorn::sql
