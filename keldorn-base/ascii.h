// ASCII character classes and case folding, the one copy every layer uses: tokenizers,
// identifiers, number and date scanners, catalog keys, keyword checks, and the SQL
// upper()/lower() of ASCII letters. The classes are the digits 0-9 and the letters A-Z
// and a-z, whatever the locale: a byte >= 0x80, such as each byte of a multi-byte UTF-8
// character, is never a digit or a letter, whether char is signed or not. Case folding
// changes only those letters and leaves every other byte as it is, so a folded text has
// the length of its source. White space comes in three sets, because the texts that use
// them differ on which bytes separate words and each caller keeps exactly its own set.
// Pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace keldorn::base {

constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alnum(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c);
}
// One or more digits and nothing else: an empty text is false, so a caller that lets a
// part be absent checks for that itself.
constexpr bool is_ascii_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// The six of C's isspace in the "C" locale: space, tab, line feed, vertical tab, form
// feed and carriage return. The SQL tokenizer, the trim of "now" and of DDL option
// lists, web-style text search queries, JSON path numbers and string methods, and the
// ASCII half of the Unicode white-space checks.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
// The five without vertical tab: space, tab, line feed, form feed and carriage return.
// Text search query syntax, date/time field patterns, ISO date/time texts of JSON path,
// script splitting, INSERT literal scanning and the JSON path argument lists of SQL.
constexpr bool is_ascii_space_no_vtab(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// The four JSON allows between tokens: space, tab, line feed and carriage return. JSON
// documents and JSON path expressions.
constexpr bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Equal once both sides are folded to lower case.
bool ascii_iequals(std::string_view a, std::string_view b);

bool has_ascii_upper(std::string_view text);

}  // namespace keldorn::base
