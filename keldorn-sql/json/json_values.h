// SQL values to and from JSON. A JSON value holds JSON text and a JSONB value the
// binary form; every JSON function works on a JsonTree in between. A caller with a
// cancellation flag passes one poll to every conversion of an operation, so the step
// counter runs on across them.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-sql/json/cancellation_poll.h"
#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// A JSON value's text parsed, a JSONB value's bytes decoded (nothing may follow the
// root). Any other kind: "type mismatch: expected JSON or JSONB, got {type}".
SqlResult<JsonTree> value_to_json(const Value& value, CancellationPoll& cancel);

// A tree as a JSON value (compact text) or a JSONB value; any other target gives
// "cannot serialize JSON to {type}". No NUL check: only text parsed into JSONB is
// checked.
SqlResult<Value> json_to_value(const JsonTree& tree, DataType target);
SqlResult<Value> json_to_value_interruptible(const JsonTree& tree, DataType target,
                                             CancellationPoll& cancel);

// Any SQL value as JSON: scalars as themselves, TEXT as a string, BLOB as lower-case
// hex, JSON and JSONB as the document, ARRAY and VECTOR as arrays (a non-finite vector
// component as null); a non-finite REAL gives "non-finite number".
SqlResult<JsonTree> sql_value_to_json(const Value& value, CancellationPoll& cancel);

// The object of JSON_OBJECT_AGG / JSONB_OBJECT_AGG: NULL keys skipped, TEXT and JSON
// keys as stored, later pairs replacing earlier ones with the same key.
SqlResult<Value> object_agg_to_json(const std::vector<std::pair<Value, Value>>& pairs,
                                    DataType target, const buffer::CancelFlag* flag);

// JSON text to a JSONB value: parsed, refused when a string or key holds U+0000,
// encoded into a buffer with room for as many bytes as the text has.
SqlResult<Value> parse_jsonb_text(std::string_view text);

}  // namespace keldorn::sql
