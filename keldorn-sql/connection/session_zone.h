// The time zone in force on a connection: the zone as it was set (its name text), the
// zone itself, and the last clock value converted to a civil date in it, so that every
// statement of one transaction shares one conversion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

using ZoneHandle = TimeZoneHandle;

struct SessionZone {
  // (clock in microseconds, its local date as days since 1970-01-01).
  std::optional<std::pair<std::int64_t, std::int32_t>> date_cache;
  std::string name = "UTC";
  ZoneHandle zone = utc_time_zone();
};

// Clocks the time-zone database can convert: -377705023201 to 253402207200 seconds
// after the Unix epoch, in microseconds.
inline constexpr std::int64_t kMinStatementClock = -377705023201000000;
inline constexpr std::int64_t kMaxStatementClock = 253402207200000000;

// The local date (days since 1970-01-01) of the clock in the session zone, from the
// cache when it holds this very clock value; a clock outside the supported span is an
// internal fault.
SqlResult<std::int32_t> local_date_of_clock(SessionZone& zone, std::int64_t clock_micros);

// The zone and name text SET TIME ZONE asks for: UTC for DEFAULT and LOCAL, a fixed
// offset named "+05:30" style, and a written zone (an IANA name, "UTC", an ISO-8601
// offset) under its trimmed text; a text that names no zone is InvalidTimezone.
struct ResolvedZone {
  std::string name;
  ZoneHandle zone;
};
SqlResult<ResolvedZone> resolve_zone_setting(const TimezoneSetting& setting);

// Zones are the same when they name themselves alike ("UTC", "+05:30").
bool same_zone(const ZoneHandle& a, const ZoneHandle& b);

}  // namespace keldorn::sql
