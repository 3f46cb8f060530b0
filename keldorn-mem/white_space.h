// The Unicode White_Space property over UTF-8 text, as word splitting, trimming and
// "has content" checks need it. Bytes that are not valid UTF-8 count as ordinary
// (non-space) characters, so no input is refused here.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldorn::mem {

bool is_white_space(char32_t c);

// The byte length of the White_Space character starting at text[pos], or 0 when the
// character there is not White_Space (or not valid UTF-8, or pos is past the end).
// An ASCII byte is a whole character and is decided here, without decoding: word
// splitting asks this of every byte of a text.
std::size_t multibyte_white_space_length_at(std::string_view text, std::size_t pos);
inline std::size_t white_space_length_at(std::string_view text, std::size_t pos) {
  if (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return byte == ' ' || (byte >= '\t' && byte <= '\r') ? 1 : 0;
  }
  return multibyte_white_space_length_at(text, pos);
}

// The text without leading and trailing White_Space.
std::string_view trim_white_space(std::string_view text);

// True when some character is not White_Space; stops at the first such character.
bool has_content(std::string_view text);

}  // namespace keldorn::mem
