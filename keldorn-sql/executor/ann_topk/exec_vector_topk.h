// The exact vector top-k strategy: one pass over the table on a read snapshot or inside
// the write transaction, keeping only the best LIMIT + OFFSET rows in a bounded
// max-heap ordered by distance (IEEE total order) and scan order. A NULL distance takes
// the ORDER BY's NULL place; a cosine distance that is NULL because a vector has norm 0
// has no distance and ranks after every row that has one. Memory stays at k rows.
#pragma once

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/vector_order_match.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

SqlResult<QueryResult> exec_vector_topk(const VectorOrderMatch& match, const TableReader& from,
                                        const TableSchema& table, const SelectStmt& select);

}  // namespace keldorn::sql
