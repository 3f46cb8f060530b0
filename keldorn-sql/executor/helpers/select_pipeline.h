// The stage every SELECT passes once its FROM clause has produced materialised rows:
// WHERE (unless the producer applied it), then the aggregated pipeline, or the plain
// one: ORDER BY (in full, or only the first OFFSET + LIMIT rows), OFFSET, LIMIT, and the
// select list last, so items are evaluated only for rows that survive the cut.
// Several operators call this entry point, implemented in select/select_pipeline.cc.
#pragma once

#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<QueryResult> execute_group_by(std::vector<Row> rows, const SelectRowsContext& context);

// Keeps the rows whose WHERE value is true (NULL, 0 and false drop a row); the first
// evaluation error is returned and nothing is filtered.
SqlResult<void> filter_rows_by_where(std::vector<Row>& rows, const Expr& where,
                                     const SelectRowsContext& context);

}  // namespace keldorn::sql
