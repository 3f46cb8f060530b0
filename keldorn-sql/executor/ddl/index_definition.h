// The stored definition CREATE INDEX makes from its statement: each key part a column
// key (its COLLATE, else the column's own collation) or a BINARY expression key, and
// the ANN filter columns. The kind's own rules (one column, its type, no UNIQUE) are
// compile_index's; what is checked here is what only the statement knows. Every
// refusal is Unsupported, an unknown column ColumnNotFound as written.
#pragma once

#include <string_view>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// `index_name` is already ASCII lower-cased.
SqlResult<IndexDef> validate_create_index(const CreateIndexStmt& create, const TableSchema& table,
                                          std::string_view index_name);

}  // namespace keldorn::sql
