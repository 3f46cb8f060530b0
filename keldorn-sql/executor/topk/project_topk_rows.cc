/*
 * Cuts the sorted rows down to the requested window in place before the select list is applied, so
 * projection handles just the rows that are returned, and an error from either step goes to the
 * caller.
 */
#include "keldorn-sql/executor/topk/project_topk_rows.h"

#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/select_projection.h"

namespace keldorn::sql {

SqlResult<QueryResult> project_topk_rows(const TableSchema& table, const SelectStmt& select,
                                         std::vector<Row> rows, const buffer::CancelFlag* cancel) {
  if (auto s = apply_offset_limit(rows, select.offset, select.limit, cancel); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return project_select_rows(table.columns, select.columns, std::move(rows), cancel, nullptr);
}

}  // namespace keldorn::sql
