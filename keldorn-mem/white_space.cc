/*
 * Recognises Unicode spaces in UTF-8 by decoding one character at a time, and builds trimming and
 * the content check on that one length test. Both loops step by the length it returns, and 0 means
 * the character is not a space.
 */
#include "keldorn-mem/white_space.h"

#include "keldorn-mem/utf8.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::mem {

bool is_white_space(char32_t c) {
  return sql::parser::is_unicode_space(c);
}

std::size_t multibyte_white_space_length_at(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  auto c = decode_utf8(text, end);
  return c && is_white_space(*c) ? end - pos : 0;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = white_space_length_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  // Scan forward so multi-byte spaces are recognised; remember where the last
  // non-space character ended.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    std::size_t n = white_space_length_at(text, pos);
    if (n == 0) {
      // One byte is enough inside a longer character too: its continuation bytes do not decode on
      // their own, so they count as non-space and end still reaches the character's last byte.
      ++pos;
      end = pos;
    } else {
      pos += n;
    }
  }
  // For "  a b " begin is 2 and end is 5, which gives "a b"; for text of spaces alone begin and
  // end both equal the size and the view is empty.
  return text.substr(begin, end - begin);
}

bool has_content(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n = white_space_length_at(text, pos);
    if (n == 0) return true;
    pos += n;
  }
  return false;
}

}  // namespace keldorn::mem
