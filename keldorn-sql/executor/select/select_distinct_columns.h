// SELECT DISTINCT over plain columns of one stored table, answered on a read snapshot
// by one primary-key-order walk that decodes only the selected columns, keeps the first
// occurrence of each distinct row under the output columns' collations, then applies
// OFFSET and LIMIT. The rows and their order are the general pipeline's. A statement
// with WHERE, GROUP BY, HAVING, a join or ORDER BY, a select item that is not a stored
// column of the table, a DEFAULT that is not a constant, a write transaction or a TEMP
// table is declined (none), and the caller goes on with its next strategy.
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

SqlResult<std::optional<QueryResult>> select_distinct_columns(const TableReader& from,
                                                              const SelectStmt& stmt,
                                                              const TableSchema& table);

}  // namespace keldorn::sql
