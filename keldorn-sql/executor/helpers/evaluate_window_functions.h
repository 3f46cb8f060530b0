// The window stage of a SELECT over rows already filtered (and grouped, when the query
// groups): every window call of the select list is computed for every row and appended
// to it as an extra column, the select list is rewritten to read those columns, and
// the widened rows go back through the grouping stage (with WHERE, GROUP BY and HAVING
// removed) for DISTINCT, ORDER BY, OFFSET, LIMIT and the select list. Arguments are
// evaluated once per row; results are written by input row, so rows never move.
// Validation of every call runs before anything is evaluated; over no rows nothing is
// evaluated and only the output names are given.
// Several operators call this entry point, implemented in window/evaluate_window_functions.cc.
#pragma once

#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

SqlResult<QueryResult> evaluate_window_functions(std::vector<Row> rows,
                                                 const SelectRowsContext& context);

// A select list with a window call: grouped first when the query groups or aggregates
// (each group becomes one row carrying its aggregate values), then the window stage.
SqlResult<QueryResult> execute_windowed_select(std::vector<Row> rows,
                                               const SelectRowsContext& context);

// Whether an expression item of the select list holds a window call the stage finds.
bool select_has_window_call(const SelectStmt& stmt);

}  // namespace keldorn::sql
