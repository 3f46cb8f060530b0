// The token a path syntax error quotes: the text at the failure position, widened to a
// whole number (digits before a dot included) or a whole word.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldorn::json_path {

// "syntax error at end of jsonpath input" at or past the end, else
// "syntax error at or near \"{token}\" of jsonpath input".
std::string syntax_error_message(std::string_view text, std::size_t position);

}  // namespace keldorn::json_path
