// DATE_TRUNC over TIME, DATE, TIMESTAMP and INTERVAL values, in UTC or on the wall clock
// of a zone. Units are matched after ASCII lower-casing, exactly ("Month" matches,
// "months" does not); weeks begin on Monday, centuries and millennia with their year 1.
// Infinite dates and timestamps come back unchanged whatever the unit. Pure apart from
// the shared read-only zone database; callable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// The value truncated in its own kind; "temporal type" mismatch for other kinds.
SqlResult<Value> eval_date_trunc(std::string_view unit, const Value& value);
SqlResult<std::int32_t> date_trunc_date(std::string_view lower_unit, std::int32_t days);
SqlResult<std::int64_t> date_trunc_timestamp(std::string_view lower_unit, std::int64_t micros);
// Truncation of the wall-clock time of `micros` in the zone the text names.
SqlResult<std::int64_t> date_trunc_in_zone(std::string_view unit, std::int64_t micros,
                                           std::string_view zone_text);

}  // namespace keldorn::sql
