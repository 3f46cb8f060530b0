// Compiles the pattern of a like_regex predicate once, when its path is parsed, onto
// RE2 (linear-time matching). Flags: i case-insensitive, m multi-line anchors, s a dot
// that matches a line break, q the pattern as literal text; x and any other character
// refuse the path. Without q the escape \b means a backspace, not a word boundary.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sql-json-path/syntax/path_tree.h"

namespace keldorn::json_path {

// The compiled pattern, or the refusal's message.
std::expected<LikeRegexPattern, std::string> compile_like_regex(std::string_view pattern,
                                                                std::string_view flags);

// An unanchored search: true when the expression matches anywhere in `text`.
bool like_regex_matches(const LikeRegexPattern& pattern, std::string_view text);

}  // namespace keldorn::json_path
