// AT_TIMEZONE's text: the wall-clock date and time of an instant in a zone, with the
// zone's offset at that instant ("2024-07-01 14:00:00+02:00", the fraction only when the
// second has one). Pure apart from the shared read-only zone database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// "infinity" / "-infinity" for the infinite timestamps whatever the zone text; otherwise
// the zone text's errors, or InvalidTimestampLiteral "{micros}: {range}" beyond the zone
// range.
SqlResult<std::string> format_timestamp_in_zone(std::int64_t micros, std::string_view zone_text);

}  // namespace keldorn::sql
