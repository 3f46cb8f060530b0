/*
 * Compiles a regular expression with its flags into a LikeRegexPattern and searches texts with it.
 * compile_like_regex reads the flags, turns the pattern into RE2 source and returns either the
 * finished object or a message. like_regex_matches dereferences the compiled expression, so it
 * needs a pattern from a successful compile.
 */
#include "sql-json-path/parser/like_regex.h"

#include <fmt/format.h>
#include <re2/re2.h>

namespace keldorn::json_path {

namespace {

// Escapes are consumed as pairs, so in \\b the escaped backslash is copied whole and the b after
// it stays a letter. A lone backslash at the end is copied for RE2 to refuse.
std::string rewrite_backspace_escapes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '\\' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    char next = pattern[++i];
    if (next == 'b') {
      out += "\\x08";
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

}  // namespace

std::expected<LikeRegexPattern, std::string> compile_like_regex(std::string_view pattern,
                                                                std::string_view flags) {
  LikeRegexPattern result;
  result.pattern.assign(pattern);
  bool quote = flags.find('q') != std::string_view::npos;
  bool insensitive = false;
  bool multi_line = false;
  bool dot_all = false;
  for (char c : flags) {
    switch (c) {
      case 'i':
        insensitive = true;
        break;
      case 'm':
        multi_line = true;
        break;
      case 's':
        dot_all = true;
        break;
      case 'q':
        break;
      case 'x':
        return std::unexpected(
            std::string("XQuery \"x\" flag (expanded regular expressions) is not implemented"));
      default:
        return std::unexpected(
            fmt::format("Unrecognized flag character \"{}\" in LIKE_REGEX predicate.", c));
    }
    // Repeated flags are kept once, in order of first use: "isi" is stored as "is".
    if (result.flags.find(c) == std::string::npos) result.flags += c;
  }
  std::string source = quote ? RE2::QuoteMeta(pattern) : rewrite_backspace_escapes(pattern);
  // RE2 takes multi-line and dot-all as inline flags; case is an option.
  if (multi_line || dot_all) {
    // The group goes on after quoting, so q cannot turn it into literal text.
    source = fmt::format("(?{}{}){}", multi_line ? "m" : "", dot_all ? "s" : "", source);
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!insensitive);
  auto regex = std::make_shared<const RE2>(source, options);
  if (!regex->ok()) return std::unexpected(regex->error());
  result.regex = std::move(regex);
  return result;
}

bool like_regex_matches(const LikeRegexPattern& pattern, std::string_view text) {
  return RE2::PartialMatch(text, *pattern.regex);
}

}  // namespace keldorn::json_path
