// The grouped part of a SELECT over materialised rows (GROUP BY, HAVING or an aggregate
// in the select list or ORDER BY): groups, one output row per group, HAVING, DISTINCT,
// ORDER BY, OFFSET and LIMIT, and the output names. HAVING that names no input column
// is tried again against the output columns, so an alias works there.
// Several operators call this entry point, implemented in aggregate/evaluate_aggregates.cc.
#pragma once

#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/group_eval_scope.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// A select list holding a wildcard fails "SELECT * with GROUP BY" whatever the rows.
SqlResult<QueryResult> evaluate_aggregates(std::vector<Row> rows, const SelectRowsContext& context);

// The second try of a HAVING that named no input column: against one group's output
// row, names resolving through `output_map`. Aggregate calls are not computed again: an
// alias of an aggregate item reads the value already in the row.
SqlResult<Value> eval_having_on_output(const Expr& having, const ColumnMap& output_map,
                                       const Row& output_row, const GroupEvalScope& scope);

// Whether the statement takes the grouped path: GROUP BY, HAVING, or an aggregate in a
// select item or an ORDER BY item.
bool is_aggregated_select(const SelectStmt& stmt);

}  // namespace keldorn::sql
