#include "keldorn-sql/schema/volatile_calls.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<std::optional<std::string>> stored_expression_volatile_call(const Expr&) {
  return std::unexpected(not_available_yet("the volatile-function test of stored expressions",
                                           "expression evaluation and built-in functions"));
}

}  // namespace keldorn::sql
