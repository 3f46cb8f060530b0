/*
 * Builds JSON trees from SQL values, recursing through arrays, and gathers key/value pairs into
 * one object that is converted to the target type at the end. A single CancellationPoll is handed
 * down the recursion, so nested elements advance the same step count as their parents. Failures
 * and cancellation both come back as errors, and the partly built tree is dropped.
 */
#include "keldorn-sql/conversions/value_json.h"

#include "keldorn-base/hex.h"
#include "keldorn-sql/conversions/value_text.h"
#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_values.h"
#include "keldorn-sql/json/real_format.h"

namespace keldorn::sql {
namespace {

// The display text of a value without a JSON counterpart; the date/time and
// text-search kinds take the evaluator's display form.
SqlResult<std::string> display_text(const Value& v) {
  // Aggregate keys that are neither TEXT nor JSON are named through here too: the integer key 42
  // becomes "42" and a true Boolean becomes "TRUE".
  switch (v.tag()) {
    case ValueTag::Null:
      return std::string("NULL");
    case ValueTag::Boolean:
      return std::string(v.as_boolean() ? "TRUE" : "FALSE");
    case ValueTag::Integer:
      return json_number_from_i64(v.as_integer());
    case ValueTag::Text:
    case ValueTag::Json:
      return std::string(v.as_text());
    default:
      return display_value(v);
  }
}

// The hex conversion takes no flag and runs in one go, so the flag is checked directly before and
// after it. The bytes 0A FF become the string "0aff".
SqlResult<JsonTree> blob_to_hex(const Value& v, CancellationPoll& cancel) {
  if (auto r = cancel.check(); !r) return std::unexpected(r.error());
  std::string hex = base::to_hex(v.bytes(), base::HexCase::Lower);
  if (auto r = cancel.check(); !r) return std::unexpected(r.error());
  return JsonTree::string(std::move(hex));
}

}  // namespace

SqlResult<JsonTree> sql_value_to_json(const Value& value, CancellationPoll& cancel) {
  if (auto r = cancel.step(); !r) return std::unexpected(r.error());
  switch (value.tag()) {
    case ValueTag::Null:
      return JsonTree::null();
    case ValueTag::Boolean:
      return JsonTree::boolean(value.as_boolean());
    case ValueTag::Integer:
      return JsonTree::number(json_number_from_i64(value.as_integer()));
    case ValueTag::Real: {
      // An absent text means the number has no JSON form, and here that fails the whole
      // conversion, including any array around it. The Vector case puts null in its place and goes
      // on.
      auto text = json_number_from_f64(value.as_real());
      if (!text) return std::unexpected(SqlError::invalid_value("non-finite number"));
      return JsonTree::number(std::move(*text));
    }
    case ValueTag::Text: {
      auto s = json_string_from_bytes(value.as_text(), cancel.flag());
      if (!s) return std::unexpected(std::move(s.error()));
      return JsonTree::string(std::move(*s));
    }
    case ValueTag::Blob:
      return blob_to_hex(value, cancel);
    case ValueTag::Json:
    case ValueTag::Jsonb:
      return value_to_json(value, cancel);
    case ValueTag::Array: {
      JsonTree::Array elements;
      elements.reserve(value.as_array().size());
      for (const Value& e : value.as_array()) {
        auto j = sql_value_to_json(e, cancel);
        if (!j) return j;
        elements.push_back(std::move(*j));
      }
      return JsonTree::array(std::move(elements));
    }
    case ValueTag::Vector: {
      JsonTree::Array elements;
      elements.reserve(value.as_vector().size());
      for (float f : value.as_vector()) {
        if (auto r = cancel.step(); !r) return std::unexpected(r.error());
        // The formatter receives the widened double, so the component 0.1f arrives as about
        // 0.10000000149; append_float_text, in contrast, works from the float itself.
        auto text = json_number_from_f64(static_cast<double>(f));
        elements.push_back(text ? JsonTree::number(std::move(*text)) : JsonTree::null());
      }
      return JsonTree::array(std::move(elements));
    }
    default: {
      auto text = display_text(value);
      if (!text) return std::unexpected(std::move(text.error()));
      return JsonTree::string(std::move(*text));
    }
  }
}

SqlResult<Value> object_agg_to_json(const std::vector<std::pair<Value, Value>>& pairs,
                                    DataType target, const buffer::CancelFlag* flag) {
  CancellationPoll cancel(flag);
  if (auto r = cancel.check(); !r) return std::unexpected(r.error());
  JsonTree::Object members;
  members.reserve(pairs.size());
  for (const auto& [key, value] : pairs) {
    if (auto r = cancel.step(); !r) return std::unexpected(r.error());
    // The key is tested before its value is converted, so a value that would fail, such as a
    // non-finite REAL, raises no error under a NULL key.
    if (key.is_null()) continue;
    std::string key_text;
    if (key.tag() == ValueTag::Text || key.tag() == ValueTag::Json) {
      auto copy = json_string_from_bytes(key.as_text(), flag);
      if (!copy) return std::unexpected(std::move(copy.error()));
      key_text = std::move(*copy);
    } else {
      // display_text takes no flag, so this is the last chance to stop before a key that may be
      // long to render.
      if (auto r = cancel.check(); !r) return std::unexpected(r.error());
      auto text = display_text(key);
      if (!text) return std::unexpected(std::move(text.error()));
      key_text = std::move(*text);
    }
    auto v = sql_value_to_json(value, cancel);
    if (!v) return std::unexpected(std::move(v.error()));
    // Pairs are appended in input order with duplicates kept. That order must survive, because a
    // later pair is meant to win over an earlier one with the same key.
    members.push_back({std::move(key_text), std::move(*v)});
  }
  JsonTree object = JsonTree::object(std::move(members));
  auto result = flag != nullptr ? json_to_value_interruptible(object, target, cancel)
                                : json_to_value(object, target);
  // A flag raised while the object was being converted turns a finished result into the
  // cancellation error. A conversion that already failed keeps its own error.
  if (result && flag != nullptr) {
    if (auto r = cancel.check(); !r) return std::unexpected(r.error());
  }
  return result;
}

}  // namespace keldorn::sql
