/*
 * Runs the tokenizer and the parser over a whole text, and offers variants that try a second
 * dialect when the first one fails.
 */
#include "keldorn-sql/parser/parse_entry.h"

#include "keldorn-sql/parser/parser.h"
#include "keldorn-sql/parser/tokenizer.h"

namespace keldorn::sql::parser {

std::expected<std::vector<Statement>, ParseError> parse_sql(std::string_view sql, Dialect dialect) {
  auto tokens = tokenize(sql, dialect);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(std::move(*tokens), dialect).parse_statements();
}

std::expected<Expr, ParseError> parse_expression_text(std::string_view sql, Dialect dialect) {
  // The streaming Parser requires a text that tokenizes without error, so the whole text is
  // checked before the stream is built.
  if (auto error = first_tokenizer_error(sql, dialect)) return std::unexpected(std::move(*error));
  return Parser(TokenStream(sql, dialect), dialect).parse_standalone_expression();
}

std::expected<ParsedStatements, ParseError> parse_with_fallback(std::string_view sql) {
  auto first = parse_sql(sql, Dialect::Keldorn);
  if (first) return ParsedStatements{std::move(*first), Dialect::Keldorn};
  auto second = parse_sql(sql, Dialect::Generic);
  if (second) return ParsedStatements{std::move(*second), Dialect::Generic};
  // The first error is still intact here, since only its success value would have been moved out.
  return std::unexpected(std::move(first.error()));
}

std::expected<Expr, ParseError> parse_expression_with_fallback(std::string_view sql) {
  auto first = parse_expression_text(sql, Dialect::Keldorn);
  if (first) return first;
  auto second = parse_expression_text(sql, Dialect::Generic);
  if (second) return second;
  return first;
}

}  // namespace keldorn::sql::parser
