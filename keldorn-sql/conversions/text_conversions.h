// The conversions casts borrow from the date/time and JSON values and from the value
// display: parsing date/time and JSON texts, rendering JSONB and date/time values, and
// widening a date to a timestamp. An error means "refused" to the casts; the kind
// Unsupported means the engine does not have the conversion, which a store into a
// column reports instead of a type mismatch.
#pragma once

#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql::text_conversions {

SqlResult<Value> parse_time(std::string_view text);
SqlResult<Value> parse_date(std::string_view text);
SqlResult<Value> parse_timestamp(std::string_view text);
SqlResult<Value> parse_interval(std::string_view text);
// A Json value holding `text` unchanged once it parses as JSON.
SqlResult<Value> parse_json(std::string_view text);
SqlResult<Value> parse_jsonb(std::string_view text);
// JSONB bytes rendered as JSON text.
SqlResult<Value> format_jsonb(const Value& jsonb);
// The display text of a Time, Date, Timestamp or Interval.
SqlResult<Value> display_datetime(const Value& v);
// Infinite dates to the infinite timestamps, other days to their midnight; InvalidValue
// "date out of range for timestamp" beyond 106,751,991 days either way.
SqlResult<Value> date_to_timestamp(std::int32_t days);

}  // namespace keldorn::sql::text_conversions
