// The strptime-style patterns the date/time literal readers match their texts against:
// "%Y", "%m", "%d", "%H", "%M", "%S" and "%.f" directives between literal bytes, where a
// white-space byte of the pattern takes any run of white space (none included) and every
// other byte must match exactly. A match reads the whole text and gives the fields as
// written; the caller checks them against the calendar. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace keldorn::sql {

struct PatternFields {
  std::int32_t year = 1970;  // as written, sign applied: -9999..9999
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;  // a written 60 reads as 59
  std::uint32_t nanos = 0;   // of the fraction of the second
};

// The fields of `text` under `pattern`, or why it does not match.
std::expected<PatternFields, std::string> match_field_pattern(std::string_view text,
                                                              std::string_view pattern);

// The fraction's microseconds: nanos / 1e9 * 1e6 in doubles, rounded half to even, so
// 0.9999995 s and more carry into the next second.
std::int64_t fraction_micros(std::uint32_t nanos);

}  // namespace keldorn::sql
