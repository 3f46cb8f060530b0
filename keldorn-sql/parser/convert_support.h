// Small helpers shared by the converters from the syntax tree: refusals, ASCII case
// folding and the error of a step whose owning subsystem has not landed yet.
#pragma once

#include <string>
#include <string_view>

#include "keldorn-sql/parser/parser_macros.h"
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

inline constexpr std::string_view kEvaluatorSubsystem =
    "Expression evaluation and built-in functions";
inline constexpr std::string_view kDateTimeJsonSubsystem = "Date/time and JSON values";
inline constexpr std::string_view kJsonPathSubsystem = "SQL/JSON path language";
inline constexpr std::string_view kFullTextSubsystem = "Full-text search";

inline std::string lower(std::string_view text) {
  return parser::ascii_lower(text);
}
inline std::string upper(std::string_view text) {
  return parser::ascii_upper(text);
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace keldorn::sql
