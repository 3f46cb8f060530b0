/*
 * Implements the token access that the rest of the parser stands on, the statement loop, and the
 * parsing of names and types. Tokens come either from a vector filled beforehand or from a stream
 * buffered in a deque, and index_ marks the current one in both. The parse helpers look before
 * they consume, so a failed optional match leaves the position unchanged. Consumed stream tokens
 * are dropped only between statements, which keeps token references and saved start positions
 * valid within one.
 */
#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/parser/parser.h"

namespace keldorn::sql::parser {

Parser::~Parser() {
  recycle_tokens(held_);
}

// Pulls tokens from the stream until `count` are buffered or Eof has been buffered.
void Parser::fill(std::size_t count) const {
  while (stream_ && streamed_->size() < count) {
    auto token = stream_->next();
    Token t;
    if (token) {
      t = std::move(*token);
    } else {
      t.kind = TokenKind::Eof;  // not reached: the text was checked to tokenize
    }
    bool end = t.kind == TokenKind::Eof;
    streamed_->push_back(std::move(t));
    // Dropping the stream ends the loop for good and leaves Eof as the last buffered token, which
    // peek_beyond_held relies on when it answers with back().
    if (end) stream_.reset();
  }
}

// Held tokens stay until the parser is done, freed at once with the vector; a
// statement's start is taken from index_ and only set back into it, so index_ may
// keep counting from the first statement.
void Parser::drop_consumed() {
  if (index_ == 0 || !held_.empty()) return;
  // References to the erased tokens die here, so this may run only where no caller still holds
  // one.
  streamed_->erase(streamed_->begin(), streamed_->begin() + static_cast<std::ptrdiff_t>(index_));
  index_ = 0;
}

const Token& Parser::peek_beyond_held(std::size_t i) const {
  if (!held_.empty()) return held_.back();
  fill(i + 1);
  return i < streamed_->size() ? (*streamed_)[i] : streamed_->back();
}

void Parser::advance_beyond_held() {
  if (!held_.empty()) return;
  // A deque: buffering more tokens leaves the current token where it is.
  fill(index_ + 2);
  // With Eof as the current token nothing follows it, so the index stays and repeated calls to
  // next() keep returning Eof.
  if (index_ + 1 < streamed_->size()) ++index_;
}

// Matches all the words or consumes nothing. On NULLS NOT x, a try for NULLS NOT DISTINCT fails at
// the third word and leaves NULLS as the current token, so callers can test sequences with a
// common start one after another.
bool Parser::parse_keywords(std::initializer_list<std::string_view> keywords) {
  std::size_t i = 0;
  for (std::string_view keyword : keywords) {
    if (!peek_keyword(keyword, i)) return false;
    ++i;
  }
  for (std::size_t j = 0; j < i; ++j) next();
  return true;
}

Parser::Status Parser::expect_keyword(std::string_view keyword) {
  if (parse_keyword(keyword)) return {};
  return std::unexpected(expected(keyword));
}

bool Parser::consume(TokenKind kind) {
  if (peek().kind != kind) return false;
  next();
  return true;
}

Parser::Status Parser::expect(TokenKind kind, std::string_view what) {
  if (consume(kind)) return {};
  return std::unexpected(expected(what));
}

bool Parser::consume_op(std::string_view op) {
  if (!peek().is_op(op)) return false;
  next();
  return true;
}

ParseError Parser::expected(std::string_view what) const {
  return expected(what, peek());
}

ParseError Parser::expected(std::string_view what, const Token& found) const {
  return ParseError(ParseErrorKind::Parser,
                    fmt::format("Expected: {}, found: {}", what, token_description(found)),
                    found.line, found.column);
}

// The caller must keep the returned guard for as long as the level is open, since its destructor
// gives the level back. At depth_ 49 a guard is still granted and makes it 50; the next call
// fails.
Parser::Result<Parser::DepthGuard> Parser::enter() {
  if (depth_ >= kNestingLimit) return std::unexpected(ParseError::recursion_limit());
  return DepthGuard(depth_);
}

Parser::Result<std::vector<Statement>> Parser::parse_statements() {
  std::vector<Statement> statements;
  bool expecting_delimiter = false;
  while (true) {
    while (consume(TokenKind::Semicolon)) expecting_delimiter = false;
    drop_consumed();
    // Tested before the missing delimiter, so the last statement needs no semicolon. SELECT 1
    // SELECT 2 instead fails at the second SELECT.
    if (at_end()) break;
    if (expecting_delimiter) return std::unexpected(expected("end of statement"));
    ASSIGN_OR_RETURN(auto statement, parse_statement());
    statements.push_back(std::move(statement));
    expecting_delimiter = true;
  }
  return statements;
}

Parser::Result<Expr> Parser::parse_standalone_expression() {
  return parse_expr();
}

// ---------------------------------------------------------------------------
// Names and types

Parser::Result<Ident> Parser::parse_identifier() {
  const Token& token = peek();
  if (token.kind == TokenKind::Word) {
    next();
    // The reference outlives next(), because neither token buffer moves its elements on advancing.
    // A quote of 0 marks an unquoted name.
    return Ident{token.text, 0};
  }
  if (token.kind == TokenKind::QuotedIdent) {
    next();
    return Ident{token.text, token.quote};
  }
  return std::unexpected(expected("identifier"));
}

Parser::Result<ObjectName> Parser::parse_object_name() {
  ObjectName name;
  ASSIGN_OR_RETURN(auto first, parse_identifier());
  name.parts.push_back(std::move(first));
  // The period is taken only when a name follows it, so for t.* the result is t and the caller
  // still finds the period and the star.
  while (peek_kind(TokenKind::Period) &&
         (peek_kind(TokenKind::Word, 1) || peek_kind(TokenKind::QuotedIdent, 1))) {
    next();
    ASSIGN_OR_RETURN(auto part, parse_identifier());
    name.parts.push_back(std::move(part));
  }
  return name;
}

Parser::Result<std::vector<Ident>> Parser::parse_parenthesized_idents() {
  TRY(expect(TokenKind::LParen, "("));
  std::vector<Ident> idents;
  // An empty pair of parentheses is accepted and gives an empty list.
  if (consume(TokenKind::RParen)) return idents;
  do {
    ASSIGN_OR_RETURN(auto ident, parse_identifier());
    idents.push_back(std::move(ident));
  } while (consume(TokenKind::Comma));
  TRY(expect(TokenKind::RParen, ")"));
  return idents;
}

Parser::Result<std::string> Parser::parse_type_modifier() {
  const Token& token = peek();
  switch (token.kind) {
    case TokenKind::Number:
    case TokenKind::Word:
      next();
      return token.text;
    case TokenKind::String:
      next();
      return token_to_sql(token);
    case TokenKind::Operator:
      // A sign is joined to the number after it, so NUMERIC(5, -2) yields the modifiers 5 and -2.
      // A sign without a number is left unconsumed and reported.
      if ((token.text == "-" || token.text == "+") && peek_kind(TokenKind::Number, 1)) {
        std::string text = token.text;
        next();
        text += next().text;
        return text;
      }
      break;
    default:
      break;
  }
  return std::unexpected(expected("type modifier"));
}

namespace {

// Single-word built-in type names, upper case and sorted.
constexpr std::string_view kSimpleTypes[] = {
    "BIGINT",    "BINARY",    "BLOB",        "BOOL",     "BOOLEAN",  "BYTEA",   "CHAR",
    "CHARACTER", "CLOB",      "DATE",        "DATETIME", "DEC",      "DECIMAL", "DOUBLE",
    "FLOAT",     "FLOAT32",   "FLOAT4",      "FLOAT64",  "FLOAT8",   "INT",     "INT2",
    "INT4",      "INT64",     "INT8",        "INTEGER",  "INTERVAL", "JSON",    "JSONB",
    "NCHAR",     "NUMERIC",   "NVARCHAR",    "REAL",     "SMALLINT", "STRING",  "TEXT",
    "TIME",      "TIMESTAMP", "TIMESTAMPTZ", "TIMETZ",   "TINYINT",  "TSQUERY", "TSVECTOR",
    "UUID",      "VARBINARY", "VARCHAR",
};

bool is_simple_type(std::string_view word) {
  for (std::string_view t : kSimpleTypes) {
    if (word_is(word, t)) return true;
  }
  return false;
}

}  // namespace

// Fills either name, for a built-in type, or custom, for any other. A quoted name is custom even
// when it spells a built-in, because only a bare word is looked up.
Parser::Result<DataType> Parser::parse_data_type() {
  DataType type;
  const Token& token = peek();
  if (token.kind == TokenKind::Word && is_simple_type(token.text)) {
    next();
    std::string name = base::ascii_upper(token.text);
    if (name == "DOUBLE" && parse_keyword("PRECISION")) name = "DOUBLE PRECISION";
    if ((name == "CHARACTER" || name == "CHAR" || name == "NCHAR") && parse_keyword("VARYING")) {
      name += " VARYING";
    }
    type.name = std::move(name);
  } else {
    ASSIGN_OR_RETURN(auto custom, parse_object_name());
    type.custom = std::move(custom);
  }
  if (consume(TokenKind::LParen)) {
    do {
      ASSIGN_OR_RETURN(auto modifier, parse_type_modifier());
      type.modifiers.push_back(std::move(modifier));
    } while (consume(TokenKind::Comma));
    TRY(expect(TokenKind::RParen, ")"));
  }
  // The zone words come after the modifiers, as in TIMESTAMP(3) WITH TIME ZONE. A WITH that starts
  // something else stays unread.
  if (type.name == "TIME" || type.name == "TIMESTAMP") {
    if (parse_keywords({"WITH", "TIME", "ZONE"})) {
      type.time_zone = TimeZoneSpec::With;
    } else if (parse_keywords({"WITHOUT", "TIME", "ZONE"})) {
      type.time_zone = TimeZoneSpec::Without;
    }
  }
  // Only empty bracket pairs count: INT[][] gives array_dims 2, while a bracket with content is
  // left to the caller.
  while (peek_kind(TokenKind::LBracket) && peek_kind(TokenKind::RBracket, 1)) {
    next();
    next();
    ++type.array_dims;
  }
  return type;
}

}  // namespace keldorn::sql::parser
