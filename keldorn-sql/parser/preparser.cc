/*
 * Trims one raw statement and routes it by its opening words. A REFRESH text is lowered and taken
 * apart by hand in refresh(), while a REINDEX text goes unchanged through the tokenizer and Parser
 * in reindex(). Both answer with a parsed record or a refusal, and reindex() also passes on parse
 * errors.
 */
#include "keldorn-sql/parser/preparser.h"

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/names.h"
#include "keldorn-sql/parser/parser.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/parser/tokenizer.h"
#include "keldorn-sql/types/unicode_space.h"

namespace keldorn::sql::parser {

namespace {

constexpr std::string_view kRefreshPrefix = "refresh materialized view";

// Needs text that is already lower case and starts with kRefreshPrefix, since the prefix is cut
// off by length alone.
PreparseResult refresh(std::string_view lower) {
  std::string_view rest = trim_unicode_start(lower.substr(kRefreshPrefix.size()));
  bool concurrently = false;
  constexpr std::string_view kConcurrently = "concurrently";
  // The word counts as the option only when white space follows it. In `refresh materialized view
  // concurrently` nothing follows, so `concurrently` is the view's name.
  if (rest.size() > kConcurrently.size() && rest.starts_with(kConcurrently) &&
      unicode_space_at(rest, kConcurrently.size()) != 0) {
    concurrently = true;
    rest = trim_unicode_start(rest.substr(kConcurrently.size()));
  }
  auto refusal = PreparseRefusal{PreparseRefusal::Kind::Parse, std::string(kRefreshNeedsName)};
  if (rest.empty()) return refusal;
  std::size_t end = 0;
  while (end < rest.size() && unicode_space_at(rest, end) == 0) ++end;
  // Quotes and semicolons are stripped from both ends, so `"mv";` gives `mv`; a name made of
  // nothing else ends up empty and is refused.
  std::string_view name = rest.substr(0, end);
  while (!name.empty() && (name.front() == '"' || name.front() == ';')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '"' || name.back() == ';')) name.remove_suffix(1);
  if (name.empty()) return refusal;
  return PreparsedRefresh{std::string(name), concurrently};
}

// Tells REINDEX from a longer word such as REINDEXED. A non-ASCII byte counts as part of the word
// unless a Unicode space starts there.
bool continues_word(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  const char c = text[pos];
  if (static_cast<unsigned char>(c) >= 0x80) return unicode_space_at(text, pos) == 0;
  return base::is_ascii_alnum(c) || c == '_';
}

PreparseResult reindex(std::string_view base) {
  auto tokens = tokenize(base, Dialect::Keldorn);
  if (!tokens) return std::move(tokens.error());
  Parser parser(std::move(*tokens), Dialect::Keldorn);
  auto usage = PreparseRefusal{PreparseRefusal::Kind::Unsupported, std::string(kReindexUsage)};
  if (auto head = parser.expect_keyword("REINDEX"); !head) return std::move(head.error());
  if (parser.peek().kind == TokenKind::LParen) return usage;
  enum class Keyword { None, Table, Index, Database, Other } keyword = Keyword::None;
  if (parser.parse_keyword("TABLE")) {
    keyword = Keyword::Table;
  } else if (parser.parse_keyword("INDEX")) {
    keyword = Keyword::Index;
  } else if (parser.parse_keyword("DATABASE")) {
    keyword = Keyword::Database;
  } else if (parser.parse_keyword("SCHEMA") || parser.parse_keyword("SYSTEM")) {
    // Remembered rather than refused at once, so a syntax error later in the text is reported
    // ahead of the usage refusal.
    keyword = Keyword::Other;
  }
  // Must be tested before the name is parsed, or CONCURRENTLY could be taken for an object name.
  if (parser.peek_keyword("CONCURRENTLY")) return usage;
  std::optional<std::string> name;
  if (!parser.at_end()) {
    auto object = parser.parse_object_name();
    if (!object) return std::move(object.error());
    name = object_name_text(*object);
  }
  if (!parser.at_end()) return parser.expected("end of statement");
  switch (keyword) {
    case Keyword::None:
      if (name) return ReindexTarget{ReindexTarget::Kind::TableOrIndex, std::move(*name)};
      return ReindexTarget{ReindexTarget::Kind::All, {}};
    case Keyword::Database:
      if (name) return usage;
      return ReindexTarget{ReindexTarget::Kind::All, {}};
    case Keyword::Table:
      if (!name) return usage;
      return ReindexTarget{ReindexTarget::Kind::Table, std::move(*name)};
    case Keyword::Index:
      if (!name) return usage;
      return ReindexTarget{ReindexTarget::Kind::Index, std::move(*name)};
    case Keyword::Other:
      return usage;
  }
  return usage;
}

}  // namespace

PreparseResult preparse_statement(std::string_view sql) {
  std::string_view base = trim_unicode(sql);
  while (!base.empty() && base.back() == ';') base.remove_suffix(1);
  // Only a text that opens with the word REFRESH is lowered, so other statements
  // copy nothing here.
  std::string_view trimmed = trim_unicode(base);
  if (trimmed.size() >= kRefreshPrefix.size() && word_is(trimmed.substr(0, 7), "REFRESH")) {
    std::string lower = ascii_lower(trimmed);
    if (lower.starts_with(kRefreshPrefix)) return refresh(lower);
  }
  if (base.size() >= 7 && word_is(base.substr(0, 7), "REINDEX") && !continues_word(base, 7)) {
    return reindex(base);
  }
  return PreparseDeclined{};
}

}  // namespace keldorn::sql::parser
