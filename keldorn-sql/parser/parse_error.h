// The failure of the SQL tokenizer or parser: its kind, a message text and the 1-based
// line and column where it was found.
//
// `message()` is the text the engine shows inside "sql parser error: {}": the text
// followed by " at Line: {}, Column: {}", except for the nesting limit, whose message
// is exactly "recursion limit exceeded".
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace keldorn::sql::parser {

enum class ParseErrorKind {
  Tokenizer,
  Parser,
  RecursionLimit,
};

class ParseError {
 public:
  ParseError(ParseErrorKind kind, std::string text, std::uint32_t line, std::uint32_t column)
      : kind_(kind), text_(std::move(text)), line_(line), column_(column) {}

  static ParseError recursion_limit() {
    return ParseError(ParseErrorKind::RecursionLimit, "recursion limit exceeded", 0, 0);
  }

  ParseErrorKind kind() const { return kind_; }
  // The text without the position.
  const std::string& text() const { return text_; }
  std::uint32_t line() const { return line_; }
  std::uint32_t column() const { return column_; }
  std::string message() const;

  bool operator==(const ParseError&) const = default;

 private:
  ParseErrorKind kind_;
  std::string text_;
  std::uint32_t line_;
  std::uint32_t column_;
};

}  // namespace keldorn::sql::parser

template <>
struct fmt::formatter<keldorn::sql::parser::ParseError> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const keldorn::sql::parser::ParseError& e, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(e.message(), ctx);
  }
};
