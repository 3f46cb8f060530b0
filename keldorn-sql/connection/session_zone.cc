/*
 * Converts a statement clock to a date in the session's zone, resolves a time zone setting and
 * compares zones. The date cache is keyed by the clock alone, so code that changes a SessionZone's
 * zone must also clear date_cache, or the same clock would return the old zone's date.
 */
#include "keldorn-sql/connection/session_zone.h"

#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone_text.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {}  // namespace

SqlResult<std::int32_t> local_date_of_clock(SessionZone& zone, std::int64_t clock_micros) {
  if (zone.date_cache && zone.date_cache->first == clock_micros) return zone.date_cache->second;
  if (clock_micros < kMinStatementClock || clock_micros > kMaxStatementClock) {
    return std::unexpected(
        SqlError::storage(StorageError::internal("SQL statement clock must be a valid timestamp")));
  }
  // Floor division keeps the remainder non-negative before 1970: a clock of -1 gives second -1 and
  // 999999000 nanoseconds.
  std::int64_t seconds = temporal::floor_div(clock_micros, 1000000);
  auto nanos = static_cast<std::uint32_t>((clock_micros - seconds * 1000000) * 1000);
  std::int64_t local = seconds + (zone.zone ? zone.zone->utc_offset_seconds(seconds, nanos) : 0);
  // Floored too: local second -3600 belongs to day -1, not day 0.
  auto date = static_cast<std::int32_t>(temporal::floor_div(local, 86400));
  zone.date_cache = std::pair{clock_micros, date};
  return date;
}

SqlResult<ResolvedZone> resolve_zone_setting(const TimezoneSetting& setting) {
  if (const auto* offset = std::get_if<TimezoneSetting::OffsetSeconds>(&setting.node)) {
    auto zone = fixed_offset_zone(offset->seconds);
    if (!zone) return std::unexpected(zone.error());
    return ResolvedZone{format_utc_offset(offset->seconds), fixed_offset_time_zone(*zone)};
  }
  if (const auto* named = std::get_if<TimezoneSetting::Named>(&setting.node)) {
    auto zone = parse_time_zone(named->name);
    if (!zone) return std::unexpected(std::move(zone.error()));
    return ResolvedZone{std::string(parser::trim_unicode(named->name)), std::move(*zone)};
  }
  return ResolvedZone{"UTC", utc_time_zone()};
}

bool same_zone(const ZoneHandle& a, const ZoneHandle& b) {
  // Also covers two null handles; a single null never matches.
  if (a == b) return true;
  return a && b && a->name() == b->name();
}

}  // namespace keldorn::sql
