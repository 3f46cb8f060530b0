// Stored expressions (DEFAULT, CHECK, GENERATED, partial-index predicates, expression
// keys) are kept as SQL text in catalog records and parsed again when read. Parsing
// belongs to the SQL front end's expression conversion; until it is in the build the
// parse fails with Unsupported, never with a silent absence.
#pragma once

#include <string_view>

#include "keldorn-sql/types/table_schema.h"

namespace keldorn::sql {

SqlResult<ExprPtr> parse_stored_expression(std::string_view sql);

}  // namespace keldorn::sql
