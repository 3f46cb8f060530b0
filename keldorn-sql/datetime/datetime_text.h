// The display texts of the date/time kinds: TIME "12:34:56[.ffffff]" (24:00:00 for the
// end of the day), DATE "YYYY-MM-DD" with " BC" for years up to 0 and "infinity" /
// "-infinity" for the extremes, TIMESTAMP date and time with the era mark last, and
// INTERVAL "1 year 2 mons 3 days 01:02:03". Pure and allocation-light; never fail.
#pragma once

#include <cstdint>
#include <string>

namespace keldorn::sql {

std::string format_time(std::int64_t micros);
std::string format_date(std::int32_t days);
std::string format_timestamp(std::int64_t micros);
std::string format_interval(std::int32_t months, std::int32_t days, std::int64_t micros);

}  // namespace keldorn::sql
