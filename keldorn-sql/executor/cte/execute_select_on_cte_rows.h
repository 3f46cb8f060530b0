// A SELECT whose single FROM item names a WITH entry that is already materialised: its
// rows are in memory, so the statement runs on a copy of them under the FROM name (or
// alias) without touching storage. A statement holding a subquery, or joining the entry
// with other sources, goes through the FROM-item path instead (correlated/from_items.h).
// Window functions, and statements with nothing to aggregate, go to the general stage
// over rows; aggregated statements have their WHERE applied here first and go straight
// to the aggregate stage.
#pragma once

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// A set flag ends the statement with the storage error Interrupted; the copy and the
// WHERE pass look at it before the first row, every 256 rows and after the last.
SqlResult<QueryResult> execute_select_on_cte_rows(const SelectStmt& stmt,
                                                  const MaterializedCte& cte,
                                                  const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
