// Small helpers shared by the converters from the syntax tree: refusals, the error of
// a text the parser rejected, ASCII case folding, looking through parentheses and the
// refusal of a step whose owning subsystem the engine does not have.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "keldorn-base/ascii.h"
#include "keldorn-base/try.h"
#include "keldorn-sql/parser/ast.h"
#include "keldorn-sql/parser/parse_error.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/not_available.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline std::unexpected<SqlError> refuse(std::string message) {
  return std::unexpected(SqlError::unsupported(std::move(message)));
}

inline std::unexpected<SqlError> refuse_parse(std::string message) {
  return std::unexpected(SqlError::parse(std::move(message)));
}

inline SqlError parser_failure(const parser::ParseError& error) {
  return SqlError::parse(fmt::format("sql parser error: {}", error.message()));
}

inline std::string lower(std::string_view text) {
  return base::ascii_lower(text);
}
inline std::string upper(std::string_view text) {
  return base::ascii_upper(text);
}

// Each identifier's value in ASCII lower case.
inline std::vector<std::string> lowered(const std::vector<parser::Ident>& idents) {
  std::vector<std::string> out;
  out.reserve(idents.size());
  for (const auto& ident : idents) out.push_back(lower(ident.value));
  return out;
}

// The expression inside any number of parentheses.
inline const parser::Expr& unwrap_nested(const parser::Expr& e) {
  const parser::Expr* at = &e;
  while (const auto* nested = std::get_if<parser::Nested>(&at->node)) at = nested->expr.get();
  return *at;
}

using base::ascii_iequals;

}  // namespace keldorn::sql
