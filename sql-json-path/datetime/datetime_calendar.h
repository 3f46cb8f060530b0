// The calendar on which path datetime texts are judged: the date range (-4713-11-24 to
// 5874897-12-31), the timestamp range (-4713-11-24T00:00:00 up to 294277-01-01), local
// and UTC instants in microseconds since 2000-01-01, the text readers and writers of
// the canonical forms, the offset syntax (+HH:MM or +HH:MM:SS, at most 25:59:59) and
// the session zone's offsets. Readers return nothing on any mismatch; pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-sql/datetime/time_zone.h"

namespace keldorn::json_path {

inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
inline constexpr std::int64_t kMinTimestampMicros = -211'813'488'000'000'000;
inline constexpr std::int64_t kEndTimestampMicros = 9'223'371'331'200'000'000;  // exclusive

struct CalendarDate {
  std::int32_t year = 2000;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
};

// A local or UTC date and time of day in microseconds.
struct CalendarDateTime {
  CalendarDate date;
  std::int64_t time = 0;
};

bool date_in_range(const CalendarDate& d);
// Days since 2000-01-01.
std::int64_t pg_day_number(const CalendarDate& d);
CalendarDate date_from_pg_day(std::int64_t day);

std::optional<CalendarDate> parse_pg_date_text(std::string_view text);
std::optional<CalendarDate> pg_date_from_text(std::string_view text);
std::optional<CalendarDateTime> parse_pg_timestamp_text(std::string_view text);
// HH:MM:SS with a fraction of up to nine digits, or 24:00:00.
std::optional<std::int64_t> time_of_day_nanos(std::string_view text);

// The instant when it lies in the timestamp range.
std::optional<std::int64_t> pg_instant(const CalendarDateTime& dt);
std::optional<std::int64_t> pg_timestamp_text_to_micros(std::string_view text);
std::optional<std::int64_t> timestamptz_text_to_micros(std::string_view text,
                                                       std::int32_t offset_seconds);
std::optional<CalendarDateTime> pg_micros_to_datetime(std::int64_t micros);

std::optional<std::int32_t> parse_offset_text(std::string_view text);
std::string format_offset(std::int32_t seconds);
// The value text before its offset and the offset: the last '+' or '-' at index 1 or
// later whose remainder is an offset.
std::optional<std::pair<std::string_view, std::int32_t>> split_offset(std::string_view text);

std::string format_date_text(const CalendarDate& d);
std::string format_time_text(std::int64_t micros_of_day);
std::string format_timestamp_text(const CalendarDateTime& dt);

// The offset a zone observes at a local date and time (years above 9000 folded into
// the zone database's range).
std::int32_t zone_offset_at_local(const sql::TimeZone& zone, const CalendarDateTime& local);
std::int32_t zone_offset_at_utc(const sql::TimeZone& zone, std::int64_t utc_micros);
std::optional<std::int64_t> local_timestamp_text_to_utc(const sql::TimeZone& zone,
                                                        std::string_view text);
struct LocalDateTime {
  CalendarDateTime local;
  std::int32_t offset = 0;
};
std::optional<LocalDateTime> utc_micros_to_local(std::int64_t utc_micros,
                                                 const sql::TimeZone& zone);

}  // namespace keldorn::json_path
