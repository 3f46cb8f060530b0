/*
 * Converts between SQL values and JsonTree by switching on the value's tag or the target's. JSON
 * goes through text parsing and compact writing, JSONB through the binary decoder and encoder, and
 * both JSONB-producing conversions end in jsonb_value(), which encodes and marks the result.
 * Failures come back as an SqlError in the result.
 */
#include "keldorn-sql/json/json_values.h"

#include <fmt/format.h>

#include <cmath>

#include "keldorn-sql/json/json_text.h"
#include "keldorn-sql/json/json_writer.h"
#include "keldorn-sql/json/jsonb_decoder.h"
#include "keldorn-sql/json/jsonb_encoder.h"
#include "keldorn-sql/json/real_format.h"
#include "keldorn-sql/types/jsonb_mark.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/value_type_name.h"

namespace keldorn::sql {
namespace {

// A null `cancel` picks the plain encoder, otherwise the interruptible one runs. `out` is taken by
// value so that a caller can move in a buffer with room already reserved.
SqlResult<Value> jsonb_value(const JsonTree& tree, std::vector<std::uint8_t> out,
                             CancellationPoll* cancel) {
  auto r =
      cancel != nullptr ? encode_jsonb_interruptible(tree, out, *cancel) : encode_jsonb(tree, out);
  if (!r) return std::unexpected(std::move(r.error()));
  return well_formed_jsonb(out);
}

}  // namespace

Value jsonb_node_value(const Value& document, std::span<const std::uint8_t> node) {
  return jsonb_well_formed(document) ? well_formed_jsonb(node) : Value::jsonb(node);
}

// The poll is passed on by reference, so its state carries over to the caller's next conversion.
SqlResult<JsonTree> value_to_json(const Value& value, CancellationPoll& cancel) {
  switch (value.tag()) {
    case ValueTag::Json:
      return parse_json_tree(value.as_text(), cancel);
    case ValueTag::Jsonb:
      return decode_jsonb(value.bytes(), cancel);
    default:
      return std::unexpected(SqlError::type_mismatch("JSON or JSONB", value_type_name(value)));
  }
}

SqlResult<Value> json_to_value(const JsonTree& tree, DataType target) {
  switch (target.tag) {
    case ValueTag::Json: {
      StringJsonSink sink;
      if (auto r = write_json_compact(sink, tree); !r) {
        return std::unexpected(SqlError::invalid_value("JSON render: " + r.error()));
      }
      return Value::json(sink.text());
    }
    case ValueTag::Jsonb:
      return jsonb_value(tree, {}, nullptr);
    default:
      return std::unexpected(
          SqlError::invalid_value("cannot serialize JSON to " + fmt_data_type(target)));
  }
}

SqlResult<Value> json_to_value_interruptible(const JsonTree& tree, DataType target,
                                             CancellationPoll& cancel) {
  // Without a flag there is nothing to poll, so the plain path does the work; below here each
  // branch hands the poll on.
  if (!cancel.has_flag()) return json_to_value(tree, target);
  switch (target.tag) {
    case ValueTag::Json: {
      auto text = render_json_text(tree, false, cancel);
      if (!text) return std::unexpected(std::move(text.error()));
      return Value::json(*text);
    }
    case ValueTag::Jsonb:
      return jsonb_value(tree, {}, &cancel);
    default:
      return std::unexpected(
          SqlError::invalid_value("cannot serialize JSON to " + fmt_data_type(target)));
  }
}

SqlResult<Value> parse_jsonb_text(std::string_view text) {
  CancellationPoll none;
  auto tree = parse_json_tree(text, none);
  if (!tree) return std::unexpected(std::move(tree.error()));
  // Checked on the parsed tree before any encoding, so a refused text never becomes a JSONB value.
  if (auto r = check_json_strings(*tree); !r) return std::unexpected(std::move(r.error()));
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  return jsonb_value(*tree, std::move(out), nullptr);
}

}  // namespace keldorn::sql
