/*
 * Wraps the date/time and JSON parsers and formatters so that they return SQL values. A function
 * calls the underlying routine, passes its error on unchanged and otherwise puts the result into a
 * Value of the matching type. No state is kept between calls.
 */
#include "keldorn-sql/conversions/text_conversions.h"

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/datetime/datetime_literals.h"
#include "keldorn-sql/datetime/datetime_text.h"
#include "keldorn-sql/datetime/interval_text.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql::text_conversions {

namespace {

// Builds the error for a conversion the engine does not have, as opposed to input it refuses.
std::unexpected<SqlError> missing(std::string_view construct, std::string_view owner) {
  return std::unexpected(not_available_yet(construct, owner));
}

}  // namespace

SqlResult<Value> parse_time(std::string_view text) {
  auto micros = parse_time_literal(text);
  if (!micros) return std::unexpected(std::move(micros.error()));
  return Value::time(*micros);
}

SqlResult<Value> parse_date(std::string_view text) {
  auto days = parse_date_literal(text);
  if (!days) return std::unexpected(std::move(days.error()));
  return Value::date(*days);
}

SqlResult<Value> parse_timestamp(std::string_view text) {
  auto micros = parse_timestamp_literal(text);
  if (!micros) return std::unexpected(std::move(micros.error()));
  return Value::timestamp(*micros);
}

SqlResult<Value> parse_interval(std::string_view text) {
  auto interval = parse_interval_literal(text);
  if (!interval) return std::unexpected(std::move(interval.error()));
  return Value::interval(*interval);
}

// The parsed tree serves as a check and is dropped. The value keeps the original text, so spacing
// and repeated keys survive.
SqlResult<Value> parse_json(std::string_view text) {
  if (auto parsed = parse_json_text(text); !parsed) return std::unexpected(parsed.error());
  return Value::json(text);
}

SqlResult<Value> parse_jsonb(std::string_view text) {
  return parse_jsonb_text(text);
}

SqlResult<Value> format_jsonb(const Value& jsonb) {
  // A poll with a null flag: casts pass no cancel flag down, so decoding and rendering both run to
  // their end.
  CancellationPoll never_cancelled(nullptr);
  auto tree = decode_jsonb(jsonb.bytes(), never_cancelled);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto text = render_json_text(*tree, false, never_cancelled);
  if (!text) return std::unexpected(std::move(text.error()));
  return Value::text(*text);
}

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
      // Reached by a tag outside the four date/time kinds.
      return missing("the display text of a non-date/time value", kEvaluatorSubsystem);
  }
}

SqlResult<Value> date_to_timestamp(std::int32_t days) {
  // The sql:: prefix is needed: without it the name would find this function itself, which would
  // then call itself without end.
  auto micros = sql::date_to_timestamp(days);
  if (!micros) return std::unexpected(std::move(micros.error()));
  return Value::timestamp(*micros);
}

}  // namespace keldorn::sql::text_conversions
