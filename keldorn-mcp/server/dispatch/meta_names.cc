/*
 * Byte-wise ASCII tests for two kinds of name, with no state between calls. An extension
 * identifier is cut at its one slash: the part before it must be dot-separated labels, the part
 * after it a name that may also hold dots and underscores.
 */
#include "keldorn-mcp/server/dispatch/meta_names.h"

#include <array>

#include "keldorn-base/ascii.h"

namespace keldorn::mcp {

namespace {

using base::is_ascii_alnum;
using base::is_ascii_letter;

bool label_valid(std::string_view label) {
  // The empty test comes first because front() and back() need at least one character.
  if (label.empty() || !is_ascii_letter(label.front()) || !is_ascii_alnum(label.back()))
    return false;
  for (char c : label) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

bool prefix_valid(std::string_view prefix) {
  while (true) {
    std::size_t dot = prefix.find('.');
    // With no dot left, find returns npos and substr takes the whole rest, so the last label is
    // checked before the loop ends. "com..x" and "com." each yield an empty label and fail.
    if (!label_valid(prefix.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    prefix.remove_prefix(dot + 1);
  }
}

bool name_valid(std::string_view name) {
  if (name.empty() || !is_ascii_alnum(name.front()) || !is_ascii_alnum(name.back())) return false;
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

}  // namespace

bool log_level_valid(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kLevels = {
      "debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};
  for (std::string_view level : kLevels) {
    if (name == level) return true;
  }
  return false;
}

bool extension_identifier_valid(std::string_view identifier) {
  std::size_t slash = identifier.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view name = identifier.substr(slash + 1);
  if (name.find('/') != std::string_view::npos) return false;
  return prefix_valid(identifier.substr(0, slash)) && name_valid(name);
}

}  // namespace keldorn::mcp
