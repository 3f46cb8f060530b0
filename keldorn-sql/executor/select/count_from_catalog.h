// COUNT(*) of a whole stored table answered from the entry count the table keeps,
// without reading a row: `SELECT COUNT(*) FROM t` with no WHERE, grouping or HAVING.
// OFFSET, LIMIT and an ORDER BY naming the output apply to the one row; an ORDER BY
// expression, which the general path evaluates on that row, leaves the statement to
// the fold of the rows. On a read snapshot the count is its catalog entry's; inside a
// write transaction the one the transaction keeps, its own inserts and deletes
// included.
#pragma once

#include <optional>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// The select list is exactly COUNT(*), nothing filters or groups the rows, and every
// ORDER BY item names the output.
bool counts_from_catalog(const SelectStmt& stmt);

// `tree` is the table's stored name. The reader's flag is read before and after the
// count. None (declined) when the statement is not of that shape.
SqlResult<std::optional<QueryResult>> count_star_from_catalog(const TableReader& from,
                                                              std::string_view tree,
                                                              const SelectStmt& stmt);

}  // namespace keldorn::sql
