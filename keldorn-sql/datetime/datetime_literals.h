// The readers of TIME, DATE and TIMESTAMP texts: typed literals, casts from TEXT and the
// DATE/TIME/DATETIME functions call them. Every text the engine renders reads back
// (years 9999 BC to 9999). TIMESTAMP also reads RFC 3339 / RFC 9557 texts with offsets
// and zone annotations, and a trailing IANA zone name; a local time in a zone that a
// transition skips or repeats takes the offset in force before it. Pure functions of the
// text and the shared read-only zone database; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Microseconds since midnight, 0 to 86,400,000,000 (24:00:00); or InvalidTimeLiteral.
SqlResult<std::int64_t> parse_time_literal(std::string_view text);
// Days since 1970-01-01, the i32 extremes for the infinities; or InvalidDateLiteral.
SqlResult<std::int32_t> parse_date_literal(std::string_view text);
// Microseconds since 1970-01-01 UTC, the i64 extremes for the infinities; or
// InvalidTimestampLiteral.
SqlResult<std::int64_t> parse_timestamp_literal(std::string_view text);
// Refuses an instant whose UTC year is 0, which no text names.
SqlResult<void> check_timestamp_year(std::int64_t micros);
// The midnight of a day, the infinite timestamps for the infinite days; InvalidValue
// "date out of range for timestamp" beyond 106,751,991 days either way.
SqlResult<std::int64_t> date_to_timestamp(std::int32_t days);

}  // namespace keldorn::sql
