/*
 * Tests a new column against stored rows in a single pass over the table. A scan layout is built
 * once for the columns needed, then the visitor decodes each row and judges the column's CHECK on
 * the decoded values. An error from either step ends the visit and becomes the result.
 */
#include "keldorn-sql/executor/ddl/added_column_rows.h"

#include <vector>

#include "keldorn-base/try.h"
#include "keldorn-sql/eval/row_expression_evaluator.h"
#include "keldorn-sql/executor/helpers/row_checks.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/table_reader.h"

namespace keldorn::sql {

SqlResult<void> check_stored_rows_carry_column(txn::WriteTxn& txn, const TableSchema& table,
                                               std::size_t position) {
  const ColumnSchema& column = table.columns[position];
  std::vector<std::size_t> needed{position};
  // A CHECK may read other columns, and their values must be decoded too before it can be judged.
  if (column.check_expr) {
    for (std::size_t read : referenced_columns(*column.check_expr, table.columns)) {
      needed.push_back(read);
    }
  }
  const ColumnScanLayout layout = build_scan_layout(table, needed);
  const buffer::CancelFlag* cancel = txn.cancel.get();
  const RowContext context{&row_expression_evaluator(), cancel};
  const TableReader reader(txn, cancel);
  // One buffer serves all rows, so its values are meaningful only until the next decode.
  std::vector<Value> values;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> row) -> SqlResult<bool> {
    TRY(layout.decode(key, row, values, context));
    TRY(check_column_constraint(column, layout.column_map, values, cancel));
    // True asks for the next row.
    return true;
  };
  return reader.visit_table_rows(table.name, visit);
}

}  // namespace keldorn::sql
