/*
 * Turns date, time and timestamp texts into day or microsecond counts. The parsers trim the text,
 * settle fixed words such as "infinity" or "24:00:00" first, and then try field patterns in order
 * until one matches. A timestamp goes through the most stages: the infinities, a BC suffix, RFC
 * 9557 text, the plain patterns, and last a zone name after the final space. Helpers report
 * failure as an empty optional, a null zone or a reason string, and the public parsers turn what
 * remains unread into a SqlError that mostly quotes the text.
 */
#include "keldorn-sql/datetime/datetime_literals.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <optional>

#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/datetime/civil_calendar.h"
#include "keldorn-sql/datetime/field_pattern.h"
#include "keldorn-sql/datetime/rfc9557_text.h"
#include "keldorn-sql/datetime/temporal_kinds.h"
#include "keldorn-sql/datetime/time_zone.h"
#include "keldorn-sql/datetime/zone_database.h"
#include "keldorn-sql/types/interval.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql {

namespace {
constexpr std::int32_t kDateMinusInfinity = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kDatePlusInfinity = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kTimestampMinusInfinity = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kTimestampPlusInfinity = std::numeric_limits<std::int64_t>::max();

// A pattern must consume the whole text, so a bare date fails the six forms with a time and
// reaches the last one.
constexpr std::array<std::string_view, 7> kTimestampPatterns = {
    "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%dT%H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S",
    "%Y-%m-%d %H:%M",       "%Y-%m-%dT%H:%M",       "%Y-%m-%d"};

constexpr std::string_view kDateYearZero = "year 0 is not supported; use '0001-01-01 BC' for 1 BC";
constexpr std::string_view kTimestampYearZero =
    "year 0 is not supported; use 'YYYY-MM-DD HH:MM:SS BC' for 1 BC";

std::string described(std::string_view subject, std::string_view reason) {
  return fmt::format("{}: {}", subject, reason);
}

// Removes a trailing " BC" or " bc"; true when there was one.
bool strip_bc(std::string_view& text) {
  if (text.size() < 3) return false;
  const std::string_view tail = text.substr(text.size() - 3);
  if (tail != " BC" && tail != " bc") return false;
  text.remove_suffix(3);
  return true;
}

// Year 0 stands for 1 BC, so a written 44 BC becomes -43. Without the mark a negative year is
// already astronomical: -0043 is that same year.
std::int64_t astronomical_year(std::int32_t written, bool bc) {
  return bc ? 1 - static_cast<std::int64_t>(written) : written;
}

// The pattern's match with the day checked against its month in the astronomical year.
std::expected<PatternFields, std::string> match_date(std::string_view text,
                                                     std::string_view pattern, bool bc) {
  auto f = match_field_pattern(text, pattern);
  if (!f) return f;
  // The pattern only limits days to 1..31, so 2023-02-30 gets this far and is refused here. The
  // era matters: 29 February of 5 BC is checked in year -4, a leap year.
  if (f->day > days_in_month(astronomical_year(f->year, bc), f->month)) {
    return std::unexpected(
        fmt::format("day {} does not exist in month {} of that year", f->day, f->month));
  }
  return f;
}

// BC years map beyond the calendar for a written -9999.
std::optional<std::string> outside_calendar(std::int64_t year) {
  if (year >= -9999 && year <= 9999) return std::nullopt;
  return fmt::format("astronomical year {} is outside -9999..9999", year);
}

// Sums the fields without any zone: 1970-01-02 01:00:00.5 is 86,400 + 3,600 = 90,000 seconds, or
// 90,000,500,000 microseconds. The fraction is added rather than placed, so one that rounds up to
// a full second carries into the next.
std::int64_t local_micros(std::int64_t year, const PatternFields& f) {
  const std::int64_t days = days_from_civil(year, f.month, f.day);
  return (days * 86400 + f.hour * 3600 + f.minute * 60 + f.second) * temporal::kMicrosPerSecond +
         fraction_micros(f.nanos);
}

// The zone an annotation names: an IANA name or a numeric offset up to 25:59:59.
TimeZoneHandle annotation_zone(const std::string& text) {
  // A leading sign decides between an offset and a name. Null means the annotation could not be
  // used, and rfc9557_instant then goes on to its second attempt.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    bool has_seconds = false;
    auto seconds = read_rfc9557_offset(text, &has_seconds);
    if (!seconds) return nullptr;
    return fixed_offset_time_zone(FixedOffsetZone{*seconds});
  }
  return find_named_zone(text);
}

// The instant of a local wall-clock time (microseconds since local 1970-01-01) in a zone.
std::optional<std::int64_t> resolve_in_zone(const TimeZone& zone, std::int64_t local) {
  // The zone works in whole seconds, so the fraction is set aside and added back. Flooring keeps
  // it non-negative: a local time of -1 microsecond splits into second -1 and 999,999
  // microseconds.
  const std::int64_t local_seconds = temporal::floor_div(local, temporal::kMicrosPerSecond);
  const std::int64_t sub = local - local_seconds * temporal::kMicrosPerSecond;
  const std::int64_t utc =
      zone.utc_seconds_of_local(local_seconds) * temporal::kMicrosPerSecond + sub;
  if (!within_zoned_range(utc)) return std::nullopt;
  return utc;
}

// Rounds half a minute away from zero on the magnitude, so both signs behave alike: 1,172 seconds
// become 1,200 and -1,172 become -1,200.
std::int64_t rounded_to_minute(std::int64_t seconds) {
  const std::int64_t magnitude = seconds < 0 ? -seconds : seconds;
  const std::int64_t minutes = (magnitude + 30) / 60;
  return (seconds < 0 ? -minutes : minutes) * 60;
}

// Attempt 1: a text with a zone annotation. Attempt 2: a text with a time and an offset.
std::optional<std::int64_t> rfc9557_instant(std::string_view text) {
  // An empty result is not an error: it tells parse_timestamp_literal to go on with its own
  // patterns.
  auto parts = read_rfc9557(text);
  if (!parts) return std::nullopt;
  PatternFields f;
  f.month = parts->month;
  f.day = parts->day;
  f.hour = parts->hour;
  f.minute = parts->minute;
  f.second = parts->second;
  f.nanos = parts->nanos;
  const std::int64_t local = local_micros(parts->year, f);
  const std::int64_t written_offset = static_cast<std::int64_t>(parts->offset_seconds);
  if (parts->zone) {
    if (TimeZoneHandle zone = annotation_zone(*parts->zone)) {
      switch (parts->offset) {
        case Rfc9557Text::Offset::Utc:
          // With a UTC mark the fields already are the instant; the annotation has to name a
          // usable zone but does not shift it.
          return local;
        case Rfc9557Text::Offset::None:
          if (auto instant = resolve_in_zone(*zone, local)) return instant;
          break;
        case Rfc9557Text::Offset::Numeric: {
          const std::int64_t instant = local - written_offset * temporal::kMicrosPerSecond;
          const std::int64_t seconds = temporal::floor_div(instant, temporal::kMicrosPerSecond);
          std::int64_t actual = zone->utc_offset_seconds(seconds, 0);
          // An offset written without seconds cannot express a zone offset of 1,172 seconds, so
          // +00:20 is accepted for it. An offset written with seconds has to match exactly.
          if (actual != written_offset && !parts->offset_has_seconds) {
            actual = rounded_to_minute(actual);
          }
          if (actual == written_offset) return instant;
          // On a mismatch the annotation is dropped, and the written offset alone gives the
          // instant below if the text has a time.
          break;
        }
      }
    }
  }
  if (!parts->has_time || parts->offset == Rfc9557Text::Offset::None) return std::nullopt;
  return local - written_offset * temporal::kMicrosPerSecond;
}

}  // namespace

SqlResult<std::int64_t> parse_time_literal(std::string_view text) {
  const std::string_view t = parser::trim_unicode(text);
  // The hour field stops at 23, so the end of the day is recognised by its spelling. Only these
  // two spellings count; "24:00" is refused.
  if (t == "24:00:00" || t == "24:00:00.000000") return 86'400'000'000;
  std::string reason;
  for (std::string_view pattern : {"%H:%M:%S%.f", "%H:%M:%S", "%H:%M"}) {
    auto f = match_field_pattern(t, pattern);
    if (f) {
      return static_cast<std::int64_t>(f->hour) * 3'600'000'000 +
             static_cast<std::int64_t>(f->minute) * 60'000'000 +
             static_cast<std::int64_t>(f->second) * temporal::kMicrosPerSecond +
             fraction_micros(f->nanos);
    }
    // Each failure replaces the one before, so the error shows the reason from "%H:%M":
    // "12:34:56x" is reported as trailing input.
    reason = std::move(f.error());
  }
  return std::unexpected(SqlError::invalid_time_literal(described(t, reason)));
}

SqlResult<std::int32_t> parse_date_literal(std::string_view text) {
  std::string_view t = parser::trim_unicode(text);
  const std::string lower = base::ascii_lower(t);
  if (lower == "infinity" || lower == "+infinity") return kDatePlusInfinity;
  if (lower == "-infinity") return kDateMinusInfinity;
  const bool bc = strip_bc(t);
  // strip_bc takes a single space with the mark, so further spaces before it are removed here.
  if (bc) t = parser::trim_unicode(t);
  auto f = match_date(t, "%Y-%m-%d", bc);
  if (!f) return std::unexpected(SqlError::invalid_date_literal(described(t, f.error())));
  // Tested on the written year, before conversion, since "0 BC" would otherwise turn into the year
  // 1.
  if (f->year == 0) {
    return std::unexpected(SqlError::invalid_date_literal(std::string(kDateYearZero)));
  }
  const std::int64_t year = astronomical_year(f->year, bc);
  if (auto bad = outside_calendar(year)) {
    return std::unexpected(SqlError::invalid_date_literal(described(t, *bad)));
  }
  // The year check above keeps the count within about 4.4 million days either way, so the cast
  // loses nothing.
  return static_cast<std::int32_t>(days_from_civil(year, f->month, f->day));
}

SqlResult<void> check_timestamp_year(std::int64_t micros) {
  // The infinities carry no calendar year, so they pass before the day arithmetic.
  if (micros == kTimestampMinusInfinity || micros == kTimestampPlusInfinity) return {};
  if (civil_from_days(temporal::floor_div(micros, kMicrosPerDay)).year == 0) {
    return std::unexpected(SqlError::invalid_timestamp_literal(std::string(kTimestampYearZero)));
  }
  return {};
}

SqlResult<std::int64_t> parse_timestamp_literal(std::string_view text) {
  const std::string_view whole = parser::trim_unicode(text);
  const std::string lower = base::ascii_lower(whole);
  if (lower == "infinity" || lower == "+infinity") return kTimestampPlusInfinity;
  if (lower == "-infinity") return kTimestampMinusInfinity;
  std::string_view t = whole;
  const bool bc = strip_bc(t);
  if (bc) t = parser::trim_unicode_end(t);
  if (!bc) {
    if (auto instant = rfc9557_instant(t)) {
      // An offset can move a valid local date into year 0: 0001-01-01T00:30:00+01:00 is 23:30 UTC
      // on the day before. Such a text is refused at once and not tried against the patterns.
      TRY(check_timestamp_year(*instant));
      return *instant;
    }
  }
  auto refuse = [](std::string message) {
    return std::unexpected(SqlError::invalid_timestamp_literal(std::move(message)));
  };
  for (std::string_view pattern : kTimestampPatterns) {
    auto f = match_date(t, pattern, bc);
    if (!f) continue;
    // Once a pattern matches, its verdict is final: a bad year ends the parse instead of moving on
    // to the next pattern.
    if (f->year == 0) return refuse(std::string(kTimestampYearZero));
    const std::int64_t year = astronomical_year(f->year, bc);
    if (auto bad = outside_calendar(year)) return refuse(described(t, *bad));
    return local_micros(year, *f);
  }
  if (!bc) {
    // Runs after the plain patterns because they contain a space as well: "2024-05-01 10:00" must
    // not be split with "10:00" looked up as a zone. In "2024-05-01 10:00 Europe/Paris" the last
    // space isolates the name.
    const std::size_t space = whole.rfind(' ');
    if (space != std::string_view::npos) {
      const std::string_view zone_name = parser::trim_unicode(whole.substr(space + 1));
      if (TimeZoneHandle zone = find_named_zone(zone_name)) {
        const std::string_view local_text = parser::trim_unicode(whole.substr(0, space));
        for (std::string_view pattern : kTimestampPatterns) {
          auto f = match_date(local_text, pattern, false);
          if (!f) continue;
          if (f->year == 0) return refuse(std::string(kTimestampYearZero));
          auto instant = resolve_in_zone(*zone, local_micros(f->year, *f));
          if (!instant) {
            return refuse(described(
                whole, fmt::format("cannot resolve the local time in zone {}", zone_name)));
          }
          return *instant;
        }
      }
    }
  }
  return refuse(fmt::format("{}: unrecognized timestamp format", whole));
}

SqlResult<std::int64_t> date_to_timestamp(std::int32_t days) {
  if (days == kDateMinusInfinity) return kTimestampMinusInfinity;
  if (days == kDatePlusInfinity) return kTimestampPlusInfinity;
  // 106,751,991 days are 9,223,372,022,400,000,000 microseconds, just inside 64 bits; one day more
  // would overflow the product below.
  if (days < -106'751'991 || days > 106'751'991) {
    return std::unexpected(SqlError::invalid_value("date out of range for timestamp"));
  }
  return static_cast<std::int64_t>(days) * kMicrosPerDay;
}

}  // namespace keldorn::sql
