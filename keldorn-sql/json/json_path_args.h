// The simple JSON path of the JSON operators and extraction functions: a list of
// steps, each a key, an array index (negative counts from the end) or a wildcard, read
// from the SQL argument that denotes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct PathWildcard {
  friend bool operator==(const PathWildcard&, const PathWildcard&) = default;
};
using PathSegment = std::variant<std::string, std::int64_t, PathWildcard>;
using JsonSimplePath = std::vector<PathSegment>;

// "$.a[0].b", "$['x y']", "$[*]": the `$`-path text form. "[" without "]" gives
// "unterminated index".
SqlResult<JsonSimplePath> parse_simple_json_path(std::string_view text, CancellationPoll& poll);

// A path argument: a TEXT path ("$..." text, a "{a,b,0}" list, or one key), a JSON or
// JSONB array of strings and integers, or an INTEGER index.
SqlResult<JsonSimplePath> json_path_arg(const Value& value, CancellationPoll& poll);

// The text of an SQL/JSON path argument: TEXT as it is, JSON as its stored text;
// anything else "type mismatch: expected TEXT path, got {type}".
SqlResult<std::string> path_text_arg(const Value& value);
SqlResult<std::string> path_text_arg_interruptible(const Value& value,
                                                   const buffer::CancelFlag* flag);

// An optional sign and digits that fit a signed 64-bit integer.
bool read_path_index(std::string_view text, std::int64_t& out);

}  // namespace keldorn::sql
