// JSON text at the SQL level: reading text into a tree, rendering a tree to text, the
// NUL check for text bound for JSONB, and the cancellable copy of string bytes. Reader
// failures become InvalidValue "invalid JSON: {}", a seen cancellation flag the storage
// error Interrupted with no partial result.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "keldorn-sql/json/json_tree.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Reads one JSON text. With the poll's flag the flag is read once per 8192 bytes of
// input (never for an empty text); the step counter is not used.
SqlResult<JsonTree> parse_json_tree(std::string_view text, CancellationPoll& cancel);
// Validates text that becomes a JSON value (the caller keeps the text as written).
SqlResult<void> parse_json_text(std::string_view text);

// Compact or pretty text; with the poll's flag the flag is read before every token and
// every 8192 bytes written.
SqlResult<std::string> render_json_text(const JsonTree& tree, bool pretty,
                                        CancellationPoll& cancel);

// Refuses a string or key holding U+0000 ("unsupported Unicode escape sequence \u0000"),
// which JSONB cannot hold as text.
SqlResult<void> check_json_strings(const JsonTree& tree);
// The same, stepping the poll at every node and member and reading the flag before
// each 8192 bytes of a string.
SqlResult<void> check_json_strings_interruptible(const JsonTree& tree, CancellationPoll& cancel);

// A text from bytes. Without a flag the bytes are copied as they are (the caller knows
// them to be UTF-8); with one they are copied in pieces of at most 8192 bytes with a
// flag read before each, then checked ("JSON string was not UTF-8: {}").
SqlResult<std::string> json_string_from_bytes(std::string_view bytes,
                                              const buffer::CancelFlag* flag);

}  // namespace keldorn::sql
