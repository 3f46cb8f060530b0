// ASCII case folding, the one copy every layer uses: identifiers, catalog keys, keyword
// checks, and the SQL upper()/lower() of ASCII letters. Only the letters A-Z and a-z
// change; every other byte, including each byte of a multi-byte UTF-8 character, stays
// as it is, so a folded text has the length of its source. Pure functions, callable
// from any thread.
#pragma once

#include <string>
#include <string_view>

namespace keldorn::base {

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
