// One lexical token of SQL text, as the tokenizer delivers it to the parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "keldorn-base/ascii.h"

namespace keldorn::sql::parser {

enum class TokenKind : std::uint8_t {
  Word,         // keyword or unquoted identifier; text as written
  QuotedIdent,  // "..." or `...`; text is the unquoted value, quote the delimiter
  Number,       // text as written
  String,       // a quoted literal; string_kind says which, text its content
  Placeholder,  // $1, $name; text includes the $
  Operator,     // a run of operator characters, e.g. "<=", "->>", "*", "<#>"
  Comma,
  Semicolon,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Period,
  Colon,
  DoubleColon,
  Hint,  // /*+ ... */ right after SELECT, INSERT, UPDATE or DELETE; text is the body
  Eof,
};

// The literal forms that quote their text. Prefixed forms keep their raw body as
// written between the quotes; plain and national strings keep the unescaped content.
enum class StringKind : std::uint8_t {
  SingleQuoted,  // '...'
  Dollar,        // $tag$...$tag$
  Escape,        // E'...'
  National,      // N'...'
  Hex,           // X'...'
  Bit,           // B'...'
  Unicode,       // U&'...'
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  StringKind string_kind = StringKind::SingleQuoted;
  char quote = 0;    // delimiter of a QuotedIdent
  std::string text;  // see TokenKind
  std::string tag;   // the tag of a dollar-quoted string, without the dollars
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  std::size_t offset = 0;  // byte offset of the token's first character

  bool is_word() const { return kind == TokenKind::Word; }
  bool is_op(std::string_view op) const { return kind == TokenKind::Operator && text == op; }
};

// True when `word` equals `keyword` ignoring ASCII case; `keyword` is upper case.
// Inline: the parser asks it of a statement's words some hundred times.
inline bool word_is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (base::ascii_upper(word[i]) != keyword[i]) return false;
  }
  return true;
}

// A token as SQL text, for error messages and for re-rendering unsupported statements.
std::string token_to_sql(const Token& token);

// The spelling used after "found:" in parser errors.
std::string token_description(const Token& token);

}  // namespace keldorn::sql::parser
