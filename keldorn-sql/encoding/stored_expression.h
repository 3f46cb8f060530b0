// Stored expressions (DEFAULT, CHECK, GENERATED, partial-index predicates, expression
// keys) are kept as SQL text in catalog records and parsed again when read, through
// the SQL front end's expression conversion.
#pragma once

#include <string_view>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

SqlResult<ExprPtr> parse_stored_expression(std::string_view sql);

}  // namespace keldorn::sql
