// Parsing whole texts: statements or one expression, under one dialect or with the
// engine's dialect first and the generic dialect as fallback.
//
// With fallback, a text the engine's dialect rejects is parsed again with the generic
// dialect; when both reject it, the engine dialect's error is the one reported.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/dialect.h"
#include "keldorn-sql/parser/parse_error.h"

namespace keldorn::sql::parser {

// Every statement of the text, in order; empty statements (";", comments) give none.
std::expected<std::vector<Statement>, ParseError> parse_sql(std::string_view sql, Dialect dialect);

// One expression from the start of the text, with the nesting limit. Tokens after the
// expression are not examined, but a tokenizer error anywhere fails.
std::expected<Expr, ParseError> parse_expression_text(std::string_view sql, Dialect dialect);

struct ParsedStatements {
  std::vector<Statement> statements;
  Dialect dialect = Dialect::Keldorn;  // the dialect that accepted the text
};

std::expected<ParsedStatements, ParseError> parse_with_fallback(std::string_view sql);
std::expected<Expr, ParseError> parse_expression_with_fallback(std::string_view sql);

}  // namespace keldorn::sql::parser
