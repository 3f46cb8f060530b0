/*
 * Formats a parse error for display; the recursion limit carries no real position, so none is
 * printed.
 */
#include "keldorn-sql/parser/parse_error.h"

namespace keldorn::sql::parser {

std::string ParseError::message() const {
  if (kind_ == ParseErrorKind::RecursionLimit) return text_;
  return fmt::format("{} at Line: {}, Column: {}", text_, line_, column_);
}

}  // namespace keldorn::sql::parser
