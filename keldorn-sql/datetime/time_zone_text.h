// Time zones written as text, as SET TIME ZONE, AT_TIMEZONE and DATE_TRUNC take them: an
// IANA name ("Europe/Paris", matched with its letter case), "Z" or "UTC" in any case, or
// an ISO-8601 offset ("+05:30", "-03", "+0530", "+05:30:15") within -15:59:59..+15:59:59.
// POSIX-style "UTC+3" and "GMT-5" are refused, since their sign reads backwards. Pure
// apart from the shared read-only zone database; callable from any thread.
#pragma once

#include <string_view>

#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The zone, or InvalidTimezone quoting the text as given.
SqlResult<TimeZoneHandle> parse_time_zone(std::string_view text);

}  // namespace keldorn::sql
