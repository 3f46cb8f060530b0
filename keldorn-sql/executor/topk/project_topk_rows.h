// The last step of both top-k drivers: OFFSET, then LIMIT, then the select list over
// the table's columns.
#pragma once

#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

SqlResult<QueryResult> project_topk_rows(const TableSchema& table, const SelectStmt& select,
                                         std::vector<Row> rows, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
