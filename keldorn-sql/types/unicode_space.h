// Unicode white space in UTF-8 text (the White_Space property), for the textual passes
// that trim statements before the tokenizer sees them.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldorn::sql::parser {

// The White_Space property of one code point.
bool is_unicode_space(char32_t c);

// The byte length of the white-space character at `pos`, or 0 if there is none.
std::size_t unicode_space_at(std::string_view text, std::size_t pos);
// The byte length of the white-space character ending at `end`, or 0.
std::size_t unicode_space_before(std::string_view text, std::size_t end);

std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);
bool is_blank(std::string_view text);

// Space, tab, line feed, form feed and carriage return.
inline bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace keldorn::sql::parser
