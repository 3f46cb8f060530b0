// STRFTIME: a TIME, DATE or TIMESTAMP formatted in UTC with strftime-style directives,
// SQLite's "%f" (microseconds), "%J" (Julian day) and "%s" (Unix seconds) included. The
// formatter is the engine's own: English names, no locale, a fixed set of conversions
// with the flags "_", "-", "0", "^", "#" and a width up to 255; anything else fails.
// Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The formatted text; "temporal type" mismatch, InvalidValue "ts: {}" beyond the zone
// range, or InvalidValue "strftime: invalid format '{}': {}".
SqlResult<std::string> eval_strftime(std::string_view format, const Value& value);

// The broken-down UTC date-time of `micros` formatted by `pattern` (no pre-pass), or the
// description of why the pattern fails.
std::expected<std::string, std::string> format_utc_pattern(std::string_view pattern,
                                                           std::int64_t micros);

}  // namespace keldorn::sql
