// The SQL/JSON path parser: path text to the tree of syntax/path_tree.h, or an error.
// Recursive descent with ordered alternatives and backtracking; the expression and
// predicate levels are memoised per position, so a text is parsed in time linear in
// its length however its parentheses nest. Nesting is capped at 128 levels and a tree
// at 1024 levels of depth, so no later walk can exhaust the stack. The parser keeps no
// state between calls; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

inline constexpr int kMaxPathNesting = 128;
inline constexpr int kMaxPathTreeDepth = 1024;

struct PathParseError {
  enum class Kind : std::uint8_t {
    Syntax,       // a syntax error at `position`
    Refused,      // empty text, a misplaced @ or last, a bad like_regex, too deep
    Interrupted,  // the cancellation flag was set
  };
  Kind kind = Kind::Syntax;
  std::string message;
  std::size_t position = 0;

  // "at position {}, {}" for a syntax error, else the message.
  std::string text() const;
};

struct PathParseOptions {
  const buffer::CancelFlag* cancel = nullptr;  // polled every 256 steps
  std::uint64_t* steps = nullptr;              // receives the number of rule steps taken
};

std::expected<JsonPath, PathParseError> parse_json_path(std::string_view text,
                                                        PathParseOptions options = {});

}  // namespace keldorn::json_path
