// The rows of a single-table SELECT that a full-text index answers alone: its WHERE
// clause is one match the postings decide (plain lexemes joined by And, or one
// phrase), and its select list and ORDER BY read primary-key columns only, so a row
// is its posting's row key and no table row is read. Each row holds the key's values
// with every other column NULL; the ordinary pipeline then projects, counts, orders
// and cuts them, so the result is that of the general path. GROUP BY, HAVING,
// DISTINCT, windows, a wildcard or any other column decline (none).
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The matching rows in primary-key order, or none when the query is not of that shape.
SqlResult<std::optional<std::vector<Row>>> select_inverted_posting_search(const TableReader& from,
                                                                          const TableSchema& table,
                                                                          const SelectStmt& stmt,
                                                                          const ScanPlan& plan);

}  // namespace keldorn::sql
