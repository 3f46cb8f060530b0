/*
 * Renames a table or column inside SQL text by replacing single tokens, so spacing, comments and
 * string contents stay as they were. Both entries tokenize the text, collect the byte offsets of
 * matching words and let splice rebuild it. They return nullopt when the text does not tokenize,
 * the new name is not a plain identifier or a match is quoted; the relation rename also gives up
 * on a match it cannot place.
 */
#include "keldorn-sql/parser/stored_text_rename.h"

#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/parser/tokenizer.h"

namespace keldorn::sql {
namespace {

using parser::Token;
using parser::TokenKind;
using parser::word_is;

// Lower case only, with no leading digit: t1 passes, while T1, 1t and the empty name fail.
bool plain_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = base::is_ascii_digit(c);
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

bool introduces_relation(const Token& previous) {
  if (!previous.is_word()) return false;
  for (std::string_view keyword : {"FROM", "JOIN", "INTO", "UPDATE", "TABLE", "ON"}) {
    if (word_is(previous.text, keyword)) return true;
  }
  return false;
}

// Offsets must ascend, since each copy starts where the last replacement ended. Renaming a to bc
// in "FROM a JOIN a" uses offsets 5 and 12.
std::string splice(std::string_view sql, const std::vector<std::size_t>& at, std::size_t old_size,
                   std::string_view new_name) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t offset : at) {
    out.append(sql.substr(copied, offset - copied));
    out.append(new_name);
    copied = offset + old_size;
  }
  out.append(sql.substr(copied));
  return out;
}

}  // namespace

std::optional<std::string> rename_relation_in_sql(std::string_view sql, std::string_view old_name,
                                                  std::string_view new_name) {
  if (!plain_identifier(new_name)) return std::nullopt;
  auto tokens = parser::tokenize(sql, parser::Dialect::Keldorn);
  if (!tokens) return std::nullopt;
  std::vector<std::size_t> replace_at;
  const std::vector<Token>& t = *tokens;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool word = t[i].kind == TokenKind::Word;
    if (!word && t[i].kind != TokenKind::QuotedIdent) continue;
    // Only the token is lowered, so old_name must already be lower case to match.
    if (base::ascii_lower(t[i].text) != old_name) continue;
    // A quoted spelling, or one a rewrite would have to re-quote, is left to a person.
    if (!word) return std::nullopt;
    const bool after_period = i > 0 && t[i - 1].kind == TokenKind::Period;
    const bool qualifier = i + 1 < t.size() && t[i + 1].kind == TokenKind::Period;
    const bool relation = i > 0 && introduces_relation(t[i - 1]);
    // Renaming t accepts both uses in "SELECT t.a FROM t", but a bare t in a select list, or x.t,
    // abandons the whole rename.
    if (after_period || !(qualifier || relation)) return std::nullopt;
    replace_at.push_back(t[i].offset);
  }
  return splice(sql, replace_at, old_name.size(), new_name);
}

std::optional<std::string> rename_column_in_sql(std::string_view sql, std::string_view old_name,
                                                std::string_view new_name) {
  if (!plain_identifier(new_name)) return std::nullopt;
  auto tokens = parser::tokenize(sql, parser::Dialect::Keldorn);
  if (!tokens) return std::nullopt;
  std::vector<std::size_t> replace_at;
  const std::vector<Token>& t = *tokens;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool word = t[i].kind == TokenKind::Word;
    if (!word && t[i].kind != TokenKind::QuotedIdent) continue;
    if (base::ascii_lower(t[i].text) != old_name) continue;
    if (!word) return std::nullopt;
    const bool call = i + 1 < t.size() && t[i + 1].kind == TokenKind::LParen;
    const bool qualifier = i + 1 < t.size() && t[i + 1].kind == TokenKind::Period;
    // Renaming a in "a(a.a)" changes just the last a: the first is a call, the second a qualifier.
    if (call || qualifier) continue;
    replace_at.push_back(t[i].offset);
  }
  // With no match the text comes back unchanged, not as nullopt.
  return splice(sql, replace_at, old_name.size(), new_name);
}

}  // namespace keldorn::sql
