// Unicode white space in UTF-8 text (the White_Space property), the one table of it in
// the tree: for the textual passes that trim statements and literals before they are
// read, for word splitting, and for the "has content" checks of options and tool
// arguments. Characters are decoded strictly (keldorn-base/utf8.h): bytes that are
// not valid UTF-8 are ordinary characters, never white space, so no input is refused
// here.
#pragma once

#include <cstddef>
#include <string_view>

#include "keldorn-base/ascii.h"

namespace keldorn::sql::parser {

// The White_Space property of one code point.
bool is_unicode_space(char32_t c);

// The byte length of the white-space character at `pos`, or 0 if there is none (or pos
// is past the end). An ASCII byte is a whole character and is decided here, without
// decoding: word splitting asks this of every byte of a text.
std::size_t multibyte_unicode_space_at(std::string_view text, std::size_t pos);
inline std::size_t unicode_space_at(std::string_view text, std::size_t pos) {
  if (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return base::is_ascii_space(text[pos]) ? 1 : 0;
  }
  return multibyte_unicode_space_at(text, pos);
}
// The byte length of the white-space character ending at `end`, or 0.
std::size_t unicode_space_before(std::string_view text, std::size_t end);

std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);
// True when every character is white space; stops at the first that is not.
bool is_blank(std::string_view text);

}  // namespace keldorn::sql::parser
