/*
 * Builds the message for a path syntax error from the text and a byte position. The position is
 * first moved back to the start of its UTF-8 character; the byte found there then decides whether
 * the quoted token is a number, a single ASCII sign or a word.
 */
#include "sql-json-path/parser/syntax_error_token.h"

#include <fmt/format.h>

#include "keldorn-base/ascii.h"
#include "keldorn-base/utf8.h"

namespace keldorn::json_path {

namespace {

// Forward over letters, digits, '.', '_', and a sign right after an exponent marker
// that is not the token's first character.
std::size_t number_token_end(std::string_view text, std::size_t start, std::size_t from) {
  std::size_t i = from;
  while (i < text.size()) {
    char c = text[i];
    if (base::is_ascii_alnum(c) || c == '.' || c == '_') {
      ++i;
    } else if ((c == '+' || c == '-') && i > start + 1 &&
               (text[i - 1] == 'e' || text[i - 1] == 'E')) {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

std::string syntax_error_message(std::string_view text, std::size_t position) {
  // Also covers empty text, and keeps the indexing below in range.
  if (position >= text.size()) return "syntax error at end of jsonpath input";
  std::size_t at = position;
  while (at > 0 && keldorn::base::is_utf8_continuation(static_cast<unsigned char>(text[at]))) --at;
  char c = text[at];
  std::size_t start = at;
  std::size_t end = at + 1;
  // A failure on the dot of a number takes in the digits before it: for 12.5x at position 2, start
  // goes back to 0 and the token is 12.5x.
  if (c == '.' && at > 0 && base::is_ascii_digit(text[at - 1])) {
    start = at;
    while (start > 0 && (base::is_ascii_digit(text[start - 1]) || text[start - 1] == '_')) --start;
    end = number_token_end(text, start, at);
  } else if (base::is_ascii_digit(c)) {
    end = number_token_end(text, start, at);
  } else if (static_cast<unsigned char>(c) < 0x80 && !base::is_ascii_letter(c) && c != '_') {
    end = at + 1;
  } else {
    end = at + 1;
    while (end < text.size() &&
           keldorn::base::is_utf8_continuation(static_cast<unsigned char>(text[end])))
      ++end;
    // Bytes from 0x80 up count as word bytes, so the token does not end inside a multi-byte
    // character; foo-bar at position 0 gives foo.
    while (end < text.size()) {
      char d = text[end];
      if (base::is_ascii_alnum(d) || d == '_' || static_cast<unsigned char>(d) >= 0x80) {
        ++end;
      } else {
        break;
      }
    }
  }
  return fmt::format("syntax error at or near \"{}\" of jsonpath input",
                     text.substr(start, end - start));
}

}  // namespace keldorn::json_path
