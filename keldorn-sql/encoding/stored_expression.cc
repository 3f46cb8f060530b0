#include "keldorn-sql/encoding/stored_expression.h"

#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

SqlResult<ExprPtr> parse_stored_expression(std::string_view) {
  return std::unexpected(not_available_yet("parsing a stored expression",
                                           "the SQL front end's expression conversion"));
}

}  // namespace keldorn::sql
