/*
 * Runs the parser's volatile-call walk over the expression and returns the name it left in
 * `found`, if any.
 */
#include "keldorn-sql/schema/volatile_calls.h"

#include "keldorn-sql/parser/volatile_calls.h"

namespace keldorn::sql {

SqlResult<std::optional<std::string>> stored_expression_volatile_call(const Expr& expr) {
  std::optional<std::string> found;
  find_volatile_call(expr, found);
  return found;
}

}  // namespace keldorn::sql
