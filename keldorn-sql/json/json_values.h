// SQL values to and from JSON. A JSON value holds JSON text and a JSONB value the
// binary form; every JSON function works on a JsonTree in between. A caller with a
// cancellation flag passes one poll to every conversion of an operation, so the step
// counter runs on across them.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/data_type.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// A JSON value's text parsed, a JSONB value's bytes decoded (nothing may follow the
// root). Any other kind: "type mismatch: expected JSON or JSONB, got {type}".
SqlResult<JsonTree> value_to_json(const Value& value, CancellationPoll& cancel);

// A node inside `document`'s JSONB bytes (those bytes or a copy of them) as a JSONB
// value of its own, marked well formed when the document is: a node of well-formed
// bytes is itself well formed, while one of unchecked bytes stays unchecked.
Value jsonb_node_value(const Value& document, std::span<const std::uint8_t> node);

// A tree as a JSON value (compact text) or a JSONB value, marked well formed; any other target
// gives "cannot serialize JSON to {type}". No NUL check: only text parsed into JSONB is checked.
SqlResult<Value> json_to_value(const JsonTree& tree, DataType target);
SqlResult<Value> json_to_value_interruptible(const JsonTree& tree, DataType target,
                                             CancellationPoll& cancel);

// JSON text to a JSONB value: parsed, refused when a string or key holds U+0000,
// encoded into a buffer with room for as many bytes as the text has.
SqlResult<Value> parse_jsonb_text(std::string_view text);

}  // namespace keldorn::sql
