// The SQL tokenizer: text to tokens under a dialect, comments and white space dropped,
// ending with one Eof token.
//
// Rules: `--` comments run to the end of the line and `/* */` comments do not nest
// (both as the script splitter sees them); '...' doubles its quote and knows no
// backslash escapes; "..." (and `...` in the generic dialect) is an identifier;
// $tag$...$tag$ is a string with a case-sensitive tag; `$` followed by identifier
// characters is a placeholder; numbers keep their text; operators are the longest run
// of operator characters, where a run of two or more may not end in + or - unless it
// contains one of ~ ! @ # % ^ & | ` ?. A /*+ ... */ comment right after SELECT, INSERT,
// UPDATE or DELETE is kept as a Hint token, so that an optimizer hint can be refused by
// name. In the generic dialect a run of = < > ! ends before a ?, so x=? reads as = ?.
// The data after INSERT ... FORMAT name is not SQL: it makes no tokens, up to the
// statement's end as the script splitter finds it, or up to the parenthesis that closes
// a WITH body holding the INSERT.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/dialect.h"
#include "keldorn-sql/parser/parse_error.h"
#include "keldorn-sql/parser/token.h"

namespace keldorn::sql::parser {

// The tokens are gathered in the buffer the last recycle_tokens on this thread handed
// back, when there is one, so a statement's tokens seldom allocate.
std::expected<std::vector<Token>, ParseError> tokenize(std::string_view sql, Dialect dialect);

// Keeps the buffer of `tokens` (emptied) for the next tokenize on this thread, unless it
// is larger than a statement's usual need; `tokens` is left empty.
void recycle_tokens(std::vector<Token>& tokens);

// The first tokenizer error of the text, if any, without keeping the tokens.
std::optional<ParseError> first_tokenizer_error(std::string_view sql, Dialect dialect);

// Tokens one at a time, so that a long script is never held as tokens all at once.
// The text must outlive the stream.
class TokenStream {
 public:
  TokenStream(std::string_view sql, Dialect dialect);
  ~TokenStream();
  TokenStream(TokenStream&&) noexcept;

  // The next token; Eof at the end, and again on every later call.
  std::expected<Token, ParseError> next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace keldorn::sql::parser
