// The last step of parsing: every qualified column reference is checked against the
// tables in scope where it stands. A qualifier naming one table is rewritten to that
// table's lower-cased name; OLD and NEW are accepted in triggers and RETURNING lists;
// any other qualifier fails (ColumnNotFound, or AmbiguousColumn for two tables of one
// scope) unless `lenient`, for definitions the engine stored itself. A CREATE VIEW
// body is validated by parsing it again.
#pragma once

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<void> resolve_qualifiers(Statement& statement, bool lenient);

}  // namespace keldorn::sql
