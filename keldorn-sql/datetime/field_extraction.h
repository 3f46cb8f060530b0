// EXTRACT, DATE_PART and DATEPART over TIME, DATE, TIMESTAMP and INTERVAL values. Fields
// are matched after ASCII lower-casing, exactly. Results are INTEGER where the field is
// whole and REAL where it has a fraction (seconds, epoch, julian); the infinite dates
// and timestamps give ±Infinity for the unbounded fields and NULL for the cyclic ones.
// Years have no 0 (1 BC is -1); weeks are ISO 8601 weeks. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

SqlResult<Value> eval_extract(std::string_view field, const Value& value);
// A field of a time of day (microseconds since midnight).
SqlResult<Value> extract_time_field(std::string_view lower_field, std::int64_t micros);
// A calendar field of a day number, or nothing when the field is not a date field.
std::optional<Value> extract_date_field(std::string_view lower_field, std::int32_t days);
SqlResult<Value> extract_infinite_field(std::string_view lower_field, bool negative,
                                        std::string_view type_name);

}  // namespace keldorn::sql
