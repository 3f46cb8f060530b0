#include "keldorn-sql/parser/tokenizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-base/utf8.h"
#include "keldorn-sql/parser/script_splitter.h"
#include "keldorn-sql/parser/sql_text.h"

namespace keldorn::sql::parser {

std::string token_to_sql(const Token& token) {
  std::string out;
  switch (token.kind) {
    case TokenKind::QuotedIdent:
      append_ident(out, token.text, token.quote);
      break;
    case TokenKind::String:
      append_string_literal(out, token.string_kind, token.text, token.tag);
      break;
    case TokenKind::Comma:
      return ",";
    case TokenKind::Semicolon:
      return ";";
    case TokenKind::LParen:
      return "(";
    case TokenKind::RParen:
      return ")";
    case TokenKind::LBracket:
      return "[";
    case TokenKind::RBracket:
      return "]";
    case TokenKind::LBrace:
      return "{";
    case TokenKind::RBrace:
      return "}";
    case TokenKind::Period:
      return ".";
    case TokenKind::Colon:
      return ":";
    case TokenKind::DoubleColon:
      return "::";
    case TokenKind::Hint:
      return "/*+" + token.text + "*/";
    case TokenKind::Eof:
      return "EOF";
    default:
      return token.text;
  }
  return out;
}

std::string token_description(const Token& token) {
  return token_to_sql(token);
}

namespace {

using base::is_ascii_digit;

// Every byte of a multi-byte UTF-8 character may start or continue an identifier.
bool is_ident_start(char c) {
  return base::is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_ident_part(char c) {
  return is_ident_start(c) || is_ascii_digit(c) || c == '$';
}

}  // namespace

// Named rather than anonymous: TokenStream::Impl, a class of the header, holds one.
namespace tokenizer_detail {

class Tokenizer {
 public:
  Tokenizer(std::string_view sql, Dialect dialect) : sql_(sql), dialect_(dialect) {}
  std::size_t remaining() const { return sql_.size() - pos_; }

  // The next token; Eof at the end of the text, and again on every later call.
  std::expected<Token, ParseError> next() {
    skip_space_and_comments();
    if (failed_) return std::unexpected(*error_);
    Token token = start_token();
    if (pos_ >= sql_.size()) {
      token.kind = TokenKind::Eof;
      return token;
    }
    if (hint_allowed_ && at_hint()) {
      hint_allowed_ = false;
      std::size_t close = sql_.find("*/", pos_ + 3);
      token.kind = TokenKind::Hint;
      token.text.assign(sql_.substr(pos_ + 3, close - pos_ - 3));
      advance(close + 2 - pos_);
      return token;
    }
    if (!next_token(token)) return std::unexpected(*error_);
    hint_allowed_ = token.kind == TokenKind::Word &&
                    (word_is(token.text, "SELECT") || word_is(token.text, "INSERT") ||
                     word_is(token.text, "UPDATE") || word_is(token.text, "DELETE"));
    watch_insert_format(token);
    return token;
  }

 private:
  // INSERT INTO t [(columns)] [SETTINGS ...] FORMAT name is followed by data in that
  // format, not by SQL: after the name the data is passed over to the end of the
  // statement, as the script splitter finds it, so that JSON or other text there is not
  // read as tokens. Such a statement begins wherever INSERT or REPLACE stands before
  // INTO, OVERWRITE, IGNORE, a priority or OR and a conflict policy: first in a text,
  // after EXPLAIN or a WITH list, in a trigger's body or as a parenthesised WITH body,
  // where its data ends at the parenthesis that closes the body. The clause can only
  // come before the source begins (SELECT, VALUES, ...), at the INSERT's own level, and
  // FORMAT right after INTO, TABLE, AS or a period is a name.
  void watch_insert_format(const Token& token) {
    if (token.kind == TokenKind::Semicolon) {
      parens_ = 0;
      insert_word_ = InsertWord::None;
      in_insert_head_ = false;
      return;
    }
    if (token.kind == TokenKind::LParen) ++parens_;
    if (token.kind == TokenKind::RParen && parens_ > 0) --parens_;
    if (!in_insert_head_) {
      watch_insert_start(token);
      if (!in_insert_head_) return;
    }
    if (token.kind == TokenKind::LParen) ++depth_;
    if (token.kind == TokenKind::RParen && --depth_ < 0) {
      in_insert_head_ = false;
      return;
    }
    bool word = token.kind == TokenKind::Word && depth_ == 0;
    if (word && after_format_) {
      std::string_view rest = sql_.substr(pos_);
      advance(insert_parens_ > 0 ? first_semicolon_or_unopened_paren(rest)
                                 : first_top_level_semicolon(rest));
      in_insert_head_ = false;
      return;
    }
    after_format_ = word && !name_due_ && word_is(token.text, "FORMAT");
    name_due_ = token.kind == TokenKind::Period ||
                (word && (word_is(token.text, "INTO") || word_is(token.text, "TABLE") ||
                          word_is(token.text, "FUNCTION") || word_is(token.text, "OVERWRITE") ||
                          word_is(token.text, "AS")));
    if (word && (word_is(token.text, "SELECT") || word_is(token.text, "VALUES") ||
                 word_is(token.text, "WITH") || word_is(token.text, "SET") ||
                 word_is(token.text, "DEFAULT") || word_is(token.text, "FROM"))) {
      in_insert_head_ = false;
    }
  }

  // Follows INSERT or REPLACE up to the word that makes it a statement's head.
  void watch_insert_start(const Token& token) {
    bool word = token.kind == TokenKind::Word;
    auto word_in = [&](std::initializer_list<std::string_view> words) {
      return word && std::any_of(words.begin(), words.end(),
                                 [&](std::string_view w) { return word_is(token.text, w); });
    };
    InsertWord seen = insert_word_;
    insert_word_ = InsertWord::None;
    if (seen == InsertWord::Or) {
      if (word_in({"ABORT", "FAIL", "IGNORE", "REPLACE", "ROLLBACK"})) begin_insert_head();
      return;
    }
    if (seen == InsertWord::Verb) {
      if (token.kind == TokenKind::Hint) {
        insert_word_ = InsertWord::Verb;
        return;
      }
      if (word_in({"OR"})) {
        insert_word_ = InsertWord::Or;
        return;
      }
      if (word_in({"INTO", "OVERWRITE", "IGNORE", "LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY"})) {
        begin_insert_head();
        return;
      }
    }
    if (word_in({"INSERT", "REPLACE"})) {
      insert_word_ = InsertWord::Verb;
      insert_parens_ = parens_;
    }
  }

  void begin_insert_head() {
    in_insert_head_ = true;
    depth_ = 0;
    after_format_ = false;
    name_due_ = false;
  }

  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < sql_.size() ? sql_[pos_ + ahead] : '\0';
  }
  bool at_end(std::size_t ahead = 0) const { return pos_ + ahead >= sql_.size(); }

  void advance(std::size_t n = 1) {
    for (std::size_t i = 0; i < n && pos_ < sql_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(sql_[pos_++]);
      if (c == '\n') {
        ++line_;
        column_ = 1;
      } else if (!base::is_utf8_continuation(c)) {
        ++column_;
      }
    }
  }

  Token start_token() const {
    Token token;
    token.line = line_;
    token.column = column_;
    token.offset = pos_;
    return token;
  }

  bool fail(const Token& at, std::string text) {
    error_.emplace(ParseErrorKind::Tokenizer, std::move(text), at.line, at.column);
    failed_ = true;
    return false;
  }

  // An optimizer hint: a terminated /*+ ... */ comment; only right after a
  // statement's head word is it a token rather than a comment.
  bool at_hint() const {
    return peek() == '/' && peek(1) == '*' && peek(2) == '+' &&
           sql_.find("*/", pos_ + 3) != std::string_view::npos;
  }

  void skip_space_and_comments() {
    while (!at_end()) {
      char c = peek();
      if (base::is_ascii_space(c)) {
        advance();
      } else if (c == '-' && peek(1) == '-') {
        while (!at_end() && peek() != '\n') advance();
      } else if (c == '/' && peek(1) == '*' && hint_allowed_ && at_hint()) {
        return;
      } else if (c == '/' && peek(1) == '*') {
        Token start = start_token();
        std::size_t close = sql_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
          fail(start, "Unterminated multi-line comment");
          return;
        }
        advance(close + 2 - pos_);
      } else {
        return;
      }
    }
  }

  bool next_token(Token& token) {
    char c = peek();
    unsigned char uc = static_cast<unsigned char>(c);
    // Prefixed string literals: E'..', N'..', X'..', B'..', U&'..'.
    if (peek(1) == '\'') {
      switch (c) {
        case 'e':
        case 'E':
          advance();
          return quoted_string(token, StringKind::Escape);
        case 'n':
        case 'N':
          advance();
          return quoted_string(token, StringKind::National);
        case 'x':
        case 'X':
          advance();
          return quoted_string(token, StringKind::Hex);
        case 'b':
        case 'B':
          advance();
          return quoted_string(token, StringKind::Bit);
        default:
          break;
      }
    }
    if ((c == 'u' || c == 'U') && peek(1) == '&' && peek(2) == '\'') {
      advance(2);
      return quoted_string(token, StringKind::Unicode);
    }
    if (is_ident_start(c)) {
      std::size_t start = pos_;
      while (!at_end() && is_ident_part(peek())) advance();
      token.kind = TokenKind::Word;
      token.text.assign(sql_.substr(start, pos_ - start));
      return true;
    }
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(peek(1)))) return number(token);
    switch (c) {
      case '\'':
        return quoted_string(token, StringKind::SingleQuoted);
      case '"':
        return quoted_ident(token, '"');
      case '`':
        if (dialect_ == Dialect::Generic) return quoted_ident(token, '`');
        break;
      case '$':
        return dollar(token);
      case ',':
        return single(token, TokenKind::Comma);
      case ';':
        return single(token, TokenKind::Semicolon);
      case '(':
        return single(token, TokenKind::LParen);
      case ')':
        return single(token, TokenKind::RParen);
      case '[':
        return single(token, TokenKind::LBracket);
      case ']':
        return single(token, TokenKind::RBracket);
      case '{':
        return single(token, TokenKind::LBrace);
      case '}':
        return single(token, TokenKind::RBrace);
      case '.':
        return single(token, TokenKind::Period);
      case ':':
        if (peek(1) == ':') {
          advance(2);
          token.kind = TokenKind::DoubleColon;
          return true;
        }
        if (peek(1) == '=') {
          advance(2);
          token.kind = TokenKind::Operator;
          token.text = ":=";
          return true;
        }
        return single(token, TokenKind::Colon);
      default:
        break;
    }
    if (is_operator_char(c, dialect_ == Dialect::Keldorn)) return operator_run(token);
    if (uc < 0x20 || uc == 0x7F) {
      return fail(token, fmt::format("Unexpected character with code {}", static_cast<int>(uc)));
    }
    return fail(token, fmt::format("Unexpected character '{}'", c));
  }

  bool single(Token& token, TokenKind kind) {
    advance();
    token.kind = kind;
    return true;
  }

  // Digits, an optional fraction and an optional exponent. An `e` that follows the
  // digits stays in the number unless an identifier character comes right after it.
  bool number(Token& token) {
    std::size_t start = pos_;
    while (is_ascii_digit(peek())) advance();
    if (peek() == '.') {
      advance();
      while (is_ascii_digit(peek())) advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      char next = peek(1);
      if (is_ascii_digit(next)) {
        advance();
        while (is_ascii_digit(peek())) advance();
      } else if ((next == '+' || next == '-') && is_ascii_digit(peek(2))) {
        advance(2);
        while (is_ascii_digit(peek())) advance();
      } else if (!is_ident_part(next) || at_end(1)) {
        advance();
      }
    }
    token.kind = TokenKind::Number;
    token.text.assign(sql_.substr(start, pos_ - start));
    return true;
  }

  // A '...' body after the prefix letters. Escape strings honour backslash escapes so
  // that \' does not end them; their raw body is kept as written.
  bool quoted_string(Token& token, StringKind kind) {
    advance();  // opening quote
    token.kind = TokenKind::String;
    token.string_kind = kind;
    bool raw = kind != StringKind::SingleQuoted && kind != StringKind::National;
    while (true) {
      if (at_end()) return fail(token, "Unterminated string literal");
      char c = peek();
      if (c == '\\' && kind == StringKind::Escape) {
        token.text.push_back(c);
        advance();
        if (at_end()) return fail(token, "Unterminated string literal");
        token.text.push_back(peek());
        advance();
        continue;
      }
      if (c == '\'') {
        if (peek(1) == '\'') {
          token.text.push_back('\'');
          if (raw) token.text.push_back('\'');
          advance(2);
          continue;
        }
        advance();
        return true;
      }
      token.text.push_back(c);
      advance();
    }
  }

  bool quoted_ident(Token& token, char quote) {
    advance();
    token.kind = TokenKind::QuotedIdent;
    token.quote = quote;
    while (true) {
      if (at_end()) return fail(token, "Unterminated quoted identifier");
      char c = peek();
      if (c == quote) {
        if (peek(1) == quote) {
          token.text.push_back(quote);
          advance(2);
          continue;
        }
        advance();
        return true;
      }
      token.text.push_back(c);
      advance();
    }
  }

  // $tag$...$tag$, $$...$$, or a placeholder: $1, $name, $1a, and the signed $+1.
  bool dollar(Token& token) {
    std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    auto tag_char = [](char ch) { return base::is_ascii_alnum(ch) || ch == '_'; };
    while (i < sql_.size() && tag_char(sql_[i])) ++i;
    if (i < sql_.size() && sql_[i] == '$') {
      std::string_view tag = sql_.substr(pos_ + 1, i - pos_ - 1);
      std::string delimiter = fmt::format("${}$", tag);
      std::size_t body = i + 1;
      std::size_t close = sql_.find(delimiter, body);
      if (close == std::string_view::npos) return fail(token, "Unterminated dollar-quoted string");
      token.kind = TokenKind::String;
      token.string_kind = StringKind::Dollar;
      token.tag.assign(tag);
      token.text.assign(sql_.substr(body, close - body));
      advance(close + delimiter.size() - pos_);
      return true;
    }
    advance();
    if (peek() == '+' && is_ascii_digit(peek(1))) advance();
    while (!at_end()) {
      char ch = peek();
      if (!is_ident_part(ch) || ch == '$') break;
      advance();
    }
    token.kind = TokenKind::Placeholder;
    token.text.assign(sql_.substr(start, pos_ - start));
    return true;
  }

  bool operator_run(Token& token) {
    bool backquote = dialect_ == Dialect::Keldorn;
    std::size_t start = pos_;
    std::size_t end = pos_;
    while (end < sql_.size() && is_operator_char(sql_[end], backquote)) {
      // A comment start ends the operator, as in PostgreSQL.
      if (end > start && sql_[end] == '-' && end + 1 < sql_.size() && sql_[end + 1] == '-') break;
      if (end > start && sql_[end] == '/' && end + 1 < sql_.size() && sql_[end + 1] == '*') break;
      // In the generic dialect a = or < before ? leaves the ? to be a placeholder (x=?).
      if (dialect_ == Dialect::Generic && end > start && sql_[end] == '?' &&
          sql_.substr(start, end - start).find_first_not_of("=<>!") == std::string_view::npos) {
        break;
      }
      ++end;
    }
    std::size_t len = end - start;
    if (len > 1) {
      std::string_view run = sql_.substr(start, len);
      bool special = run.find_first_of("~!@#%^&|`?") != std::string_view::npos;
      if (!special) {
        while (len > 1 && (sql_[start + len - 1] == '+' || sql_[start + len - 1] == '-')) --len;
      }
    }
    token.kind = TokenKind::Operator;
    token.text.assign(sql_.substr(start, len));
    advance(len);
    return true;
  }

  std::string_view sql_;
  Dialect dialect_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 1;
  bool failed_ = false;
  bool hint_allowed_ = false;
  // The state of watch_insert_format: the statement's open parentheses, how far an
  // INSERT has been followed (its word, then OR), the parentheses open at it, and within
  // its head the parentheses it opened.
  enum class InsertWord { None, Verb, Or };
  std::size_t parens_ = 0;
  InsertWord insert_word_ = InsertWord::None;
  std::size_t insert_parens_ = 0;
  bool in_insert_head_ = false;
  int depth_ = 0;
  bool after_format_ = false;
  bool name_due_ = false;
  std::optional<ParseError> error_;
};

}  // namespace tokenizer_detail

struct TokenStream::Impl {
  tokenizer_detail::Tokenizer tokenizer;
};

TokenStream::TokenStream(std::string_view sql, Dialect dialect)
    : impl_(std::make_unique<Impl>(Impl{tokenizer_detail::Tokenizer(sql, dialect)})) {}
TokenStream::~TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;

std::expected<Token, ParseError> TokenStream::next() {
  return impl_->tokenizer.next();
}

namespace {

// A buffer this large is not kept: one long script's tokens would stay held.
constexpr std::size_t kKeptTokenCapacity = 256;
constexpr std::size_t kShortStatementTokens = 16;

thread_local std::vector<Token> spare_tokens;

}  // namespace

void recycle_tokens(std::vector<Token>& tokens) {
  if (tokens.capacity() <= kKeptTokenCapacity && tokens.capacity() > spare_tokens.capacity()) {
    tokens.clear();
    spare_tokens = std::move(tokens);
  }
  tokens = {};
}

std::expected<std::vector<Token>, ParseError> tokenize(std::string_view sql, Dialect dialect) {
  tokenizer_detail::Tokenizer tokenizer(sql, dialect);
  std::vector<Token> tokens;
  tokens.swap(spare_tokens);
  // Room for a short statement's tokens at once instead of four regrowths.
  if (tokens.capacity() < kShortStatementTokens) tokens.reserve(kShortStatementTokens);
  while (true) {
    auto token = tokenizer.next();
    if (!token) return std::unexpected(std::move(token.error()));
    bool end = token->kind == TokenKind::Eof;
    tokens.push_back(std::move(*token));
    if (end) return tokens;
  }
}

std::optional<ParseError> first_tokenizer_error(std::string_view sql, Dialect dialect) {
  tokenizer_detail::Tokenizer tokenizer(sql, dialect);
  while (true) {
    auto token = tokenizer.next();
    if (!token) return std::move(token.error());
    if (token->kind == TokenKind::Eof) return std::nullopt;
  }
}

}  // namespace keldorn::sql::parser
