/*
 * Turns zone text into a zone handle by trying one reading after another. parse_time_zone trims
 * the text and looks it up as a database name, then as a UTC word, then as a numeric offset, and
 * what is left gets one of two error messages. The order matters, because a database name such as
 * "Etc/GMT-5" must be found before the text is judged by its form. Errors quote the untrimmed
 * input.
 */
#include "keldorn-sql/datetime/time_zone_text.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {

// An optional sign and one or more ASCII digits, fitting 32 bits.
std::optional<std::int32_t> offset_part(std::string_view part) {
  std::size_t start = part.empty() || (part[0] != '+' && part[0] != '-') ? 0 : 1;
  if (!base::is_ascii_digits(part.substr(start))) return std::nullopt;
  std::int32_t value = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over by hand.
  const char* first = part.data() + (part[0] == '+' ? 1 : 0);
  auto [end, ec] = std::from_chars(first, part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// The seconds of a "+HH:MM[:SS]", "+HH" or "+HHMM" text, or nothing.
std::optional<std::int64_t> offset_seconds(std::string_view text) {
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  const std::int64_t sign = text[0] == '-' ? -1 : 1;
  const std::string_view body = text.substr(1);
  std::vector<std::string_view> parts;
  if (body.find(':') != std::string_view::npos) {
    std::size_t start = 0;
    while (true) {
      const std::size_t colon = body.find(':', start);
      // For the last part colon is npos, and substr cuts the oversized length down to the rest of
      // the text.
      parts.push_back(body.substr(start, colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    for (std::string_view p : parts) {
      if (p.empty()) return std::nullopt;
    }
  } else if (text.size() == 3) {
    parts = {body};
  } else if (text.size() == 5) {
    parts = {body.substr(0, 2), body.substr(2)};
  } else {
    return std::nullopt;
  }
  std::int32_t fields[3] = {0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto value = offset_part(parts[i]);
    if (!value) return std::nullopt;
    fields[i] = *value;
  }
  const auto [hours, minutes, secs] = fields;
  // A part may have brought its own sign, so negatives are possible here: "+-5:00" gives hours of
  // -5 and is refused.
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || secs < 0 || secs > 59) {
    return std::nullopt;
  }
  // The leading sign covers the whole sum: "-05:30" is -(5 * 3600 + 30 * 60) = -19800.
  return sign * (hours * 3600 + minutes * 60 + secs);
}

}  // namespace

SqlResult<TimeZoneHandle> parse_time_zone(std::string_view text) {
  const std::string_view trimmed = parser::trim_unicode(text);
  // The lookup keeps the letter case, so "utc" can miss here and be caught by the lower-case
  // comparison below.
  if (TimeZoneHandle named = find_named_zone(trimmed)) return named;
  const std::string lower = base::ascii_lower(trimmed);
  if (lower == "z" || lower == "utc") return utc_time_zone();
  if (auto seconds = offset_seconds(trimmed)) {
    auto zone = fixed_offset_zone(*seconds);
    // The parser lets hours run to 23, so "+16:00" arrives here as 57600 s and is refused for its
    // range, with a message that says so.
    if (!zone) {
      return std::unexpected(
          SqlError::invalid_timezone(fmt::format("{}: {}", text, zone.error().text())));
    }
    return fixed_offset_time_zone(*zone);
  }
  if (lower.starts_with("utc+") || lower.starts_with("utc-") || lower.starts_with("gmt+") ||
      lower.starts_with("gmt-")) {
    return std::unexpected(SqlError::invalid_timezone(fmt::format(
        "{}: ambiguous POSIX form; use ISO-8601 offset like '+05:00' or a named zone", text)));
  }
  return std::unexpected(SqlError::invalid_timezone(
      fmt::format("{}: not a recognized IANA name or ISO-8601 offset", text)));
}

}  // namespace keldorn::sql
