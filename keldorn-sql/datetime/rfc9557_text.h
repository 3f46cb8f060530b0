// The Internet date-time texts of RFC 3339 as RFC 9557 extends them:
// "2024-01-15T10:30:00.5+01:00[Europe/Paris][u-ca=iso8601]", basic forms such as
// "20240115T103000Z" included. Reading only splits the text into its written parts; the
// timestamp reader decides what they mean. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldorn::sql {

struct Rfc9557Text {
  std::int32_t year = 0;  // -9999..9999
  std::uint32_t month = 1;
  std::uint32_t day = 1;  // a date of the calendar
  bool has_time = false;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;  // a written 60 reads as 59
  std::uint32_t nanos = 0;
  enum class Offset : std::uint8_t { None, Utc, Numeric };
  Offset offset = Offset::None;
  std::int32_t offset_seconds = 0;  // Numeric: seconds east of UTC, up to 25:59:59
  bool offset_has_seconds = false;
  // The time-zone annotation: an IANA name or a numeric offset as written.
  std::optional<std::string> zone;
};

// The parts of the text, or nothing when it is not such a text.
std::optional<Rfc9557Text> read_rfc9557(std::string_view text);

// The seconds of a numeric offset text "+HH[:MM[:SS]]" / "+HH[MM[SS]]" up to 25:59:59.
std::optional<std::int32_t> read_rfc9557_offset(std::string_view text, bool* has_seconds);

}  // namespace keldorn::sql
