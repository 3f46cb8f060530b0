/*
 * Turns SQL text from the catalog into a shared, immutable expression tree, passing a parse
 * failure on with the parser's own error.
 */
#include "keldorn-sql/encoding/stored_expression.h"

#include "keldorn-sql/parser/convert_expr.h"

namespace keldorn::sql {

SqlResult<ExprPtr> parse_stored_expression(std::string_view sql) {
  auto parsed = parse_expression(sql);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::make_shared<const Expr>(std::move(*parsed));
}

}  // namespace keldorn::sql
