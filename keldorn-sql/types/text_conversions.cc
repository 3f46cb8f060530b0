/*
 * Converts between values and text or between date/time kinds, handing back a Value or an
 * SqlError. The parse functions and format_jsonb go through one helper that builds a not-available
 * error naming the construct and the area it belongs to. display_datetime picks a formatter by
 * tag, and date_to_timestamp works by arithmetic.
 */
#include "keldorn-sql/types/text_conversions.h"

#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/value_cast.h"

namespace keldorn::sql::text_conversions {

namespace {

constexpr std::string_view kDateTime = "date/time values";
constexpr std::string_view kJson = "JSON values";
constexpr std::string_view kEvaluator = "expression evaluation";

// Returns the bare std::unexpected, which converts to the SqlResult of whichever function returns
// it.
std::unexpected<SqlError> missing(std::string_view construct, std::string_view owner) {
  return std::unexpected(not_available_yet(construct, owner));
}

}  // namespace

SqlResult<Value> parse_time(std::string_view) {
  return missing("a TIME literal", kDateTime);
}

SqlResult<Value> parse_date(std::string_view) {
  return missing("a DATE literal", kDateTime);
}

SqlResult<Value> parse_timestamp(std::string_view) {
  return missing("a TIMESTAMP literal", kDateTime);
}

SqlResult<Value> parse_interval(std::string_view) {
  return missing("an INTERVAL literal", kDateTime);
}

SqlResult<Value> parse_json(std::string_view) {
  return missing("JSON text", kJson);
}

SqlResult<Value> parse_jsonb(std::string_view) {
  return missing("JSONB from text", kJson);
}

SqlResult<Value> format_jsonb(const Value&) {
  return missing("JSONB rendered as text", kJson);
}

// The tag decides which accessor may be read. A value of another kind, Null included, gets an
// error and not an empty text.
SqlResult<Value> display_datetime(const Value& v) {
  switch (v.tag()) {
    case ValueTag::Time:
      return Value::text(format_time(v.as_time()));
    case ValueTag::Date:
      return Value::text(format_date(v.as_date()));
    case ValueTag::Timestamp:
      return Value::text(format_timestamp(v.as_timestamp()));
    case ValueTag::Interval: {
      const Interval iv = v.as_interval();
      return Value::text(format_interval(iv.months, iv.days, iv.micros));
    }
    default:
      return missing("the display text of a non-date/time value", kEvaluator);
  }
}

SqlResult<Value> date_to_timestamp(std::int32_t days) {
  // The infinities are reserved day numbers and must be mapped before the multiplication, which
  // would turn them into ordinary finite timestamps. Other days scale directly: day 1 becomes
  // 86,400,000,000 microseconds, and negative days give negative timestamps.
  if (days == kDateMinusInfinity) return Value::timestamp(kTimestampMinusInfinity);
  if (days == kDatePlusInfinity) return Value::timestamp(kTimestampPlusInfinity);
  // 32-bit days times a day's microseconds always fit 64 bits.
  return Value::timestamp(static_cast<std::int64_t>(days) * kMicrosPerDay);
}

}  // namespace keldorn::sql::text_conversions
