// The plain SELECT DISTINCT over produced rows (WHERE already applied, nothing
// aggregated): ORDER BY keys taken before projection, the select list projected for
// every row, the first row of each distinct output kept (under the output columns'
// collations) with its keys, then a full ORDER BY sort, OFFSET and LIMIT. An ORDER BY
// on a column that is not selected places each distinct row by the first input row
// that produced it.
#pragma once

#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<QueryResult> execute_distinct_select(std::vector<Row> rows,
                                               const SelectRowsContext& context);

}  // namespace keldorn::sql
