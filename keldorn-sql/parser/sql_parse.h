// The parse entries of the SQL engine: SQL text to converted statements. The chain is
// the WITH NO DATA pass, the script split, the pre-parser (REFRESH MATERIALIZED VIEW,
// REINDEX), the parser with the engine's dialect and the generic one as fallback,
// conversion, the tree-depth bound (tree_depth.h), the no-data marks and qualifier
// resolution. `lenient` is set for definitions the engine stored itself.
#pragma once

#include <string_view>
#include <vector>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Exactly one statement ("empty SQL", "multiple statements" otherwise).
SqlResult<Statement> parse_statement(std::string_view sql, bool lenient);
// Every statement of the script in text order; never empty.
SqlResult<std::vector<Statement>> parse_statements(std::string_view sql, bool lenient);

}  // namespace keldorn::sql
