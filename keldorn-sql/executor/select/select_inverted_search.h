// The rows of a ranked full-text query taken from the postings of a full-text index:
// a single-table SELECT whose WHERE clause is exactly `d @@ q` with q plain lexemes
// joined by And (the index answers it without a recheck), ordered by ts_rank(d, r)
// alone with r a constant query of lexemes among q's, with a LIMIT and no OFFSET,
// grouping, DISTINCT or window, over an INTEGER primary key. Only the LIMIT best rows
// are read, by key; the ordinary pipeline then projects and orders them, so the
// result is that of the general path. Anything else declines (none).
#pragma once

#include <optional>
#include <vector>

#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// The chosen rows in primary-key order, or none when the query is not of that shape.
SqlResult<std::optional<std::vector<Row>>> select_inverted_search(const TableReader& from,
                                                                  const TableSchema& table,
                                                                  const SelectStmt& stmt,
                                                                  const ScanPlan& plan);

}  // namespace keldorn::sql
