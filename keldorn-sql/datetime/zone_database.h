// The named zones of the IANA time-zone database that the system installs (tzdata under
// /usr/share/zoneinfo), read through Howard Hinnant's date/tz; nothing is downloaded.
// Names match as the database spells them, letter case included ("Europe/Paris", never
// "europe/paris"). The database loads on first use and is then shared read-only, so
// every function here may run on any thread; none throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn-sql/datetime/time_zone.h"

namespace keldorn::sql {

// The zone of that exact name, or an empty handle when the database has none.
TimeZoneHandle find_named_zone(std::string_view name);

// Every zone name of the database, in the database's order.
std::vector<std::string> named_zone_names();

// A zone's state at an instant, as its rules give it.
struct ZoneState {
  std::int32_t offset_seconds = 0;
  bool is_dst = false;
  std::string abbreviation;
};
// The state of the named zone at the instant (seconds since 1970-01-01 UTC), or false
// when the zone does not load.
bool named_zone_state(std::string_view name, std::int64_t seconds, ZoneState& state);

// The offset of the named zone's period nearest the instant (seconds since 1970-01-01
// UTC) whose abbreviation is `abbreviation`, ASCII case folded: the periods from the one
// holding the instant back to the zone's first, latest first, then those after it,
// earliest first, up to the end of the database's range. None when no period carries
// the abbreviation or the zone does not load.
std::optional<std::int32_t> named_zone_abbreviation_offset(std::string_view name,
                                                           std::int64_t seconds,
                                                           std::string_view abbreviation);

}  // namespace keldorn::sql
