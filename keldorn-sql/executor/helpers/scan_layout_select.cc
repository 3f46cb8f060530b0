/*
 * Works out which columns a single-table SELECT reads and obtains the layouts to decode them.
 * read_columns gathers positions clause by clause, select_scan_layout turns them into one layout,
 * and table_scan_layout adds a filter layout and a completion layout when there is a WHERE clause.
 * Both report success with an empty result for a table that needs no layout, and both check the
 * cancel flag between gathering positions and building.
 */
#include "keldorn-sql/executor/helpers/scan_layout_select.h"

#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> interrupted() {
  return std::unexpected(SqlError::storage(StorageError::interrupted()));
}

}  // namespace

bool table_needs_layout(const TableSchema& table) {
  if (table.has_virtual_columns) return true;
  for (const ColumnSchema& column : table.columns) {
    if (column.default_expr) return true;
  }
  return false;
}

namespace {

std::vector<std::size_t> read_columns(const TableSchema& table, const SelectStmt& select,
                                      bool with_where) {
  std::vector<std::size_t> positions;
  for (const SelectItem& item : select.columns) {
    // Every kind other than an expression counts as a wildcard and reads the full width.
    if (item.kind != SelectItem::Kind::Expr) {
      for (std::size_t p = 0; p < table.columns.size(); ++p) positions.push_back(p);
    } else {
      collect_column_refs(item.expr, table.columns, positions);
    }
  }
  if (with_where && select.where_clause) {
    collect_column_refs(*select.where_clause, table.columns, positions);
  }
  for (const Expr& group : select.group_by) collect_column_refs(group, table.columns, positions);
  if (select.having) collect_column_refs(*select.having, table.columns, positions);
  for (const OrderByItem& item : select.order_by) {
    // An item bound to an output column sorts by a value the select list already accounts for, so
    // its expression adds no reads.
    if (item.output_name || item.output_ordinal) continue;
    collect_column_refs(item.expr, table.columns, positions);
  }
  sort_unique(positions);
  return positions;
}

}  // namespace

std::vector<std::size_t> select_needed_columns(const TableSchema& table, const SelectStmt& select) {
  return read_columns(table, select, true);
}

std::vector<std::size_t> select_filtered_row_columns(const TableSchema& table,
                                                     const SelectStmt& select) {
  return read_columns(table, select, false);
}

SqlResult<std::shared_ptr<const ColumnScanLayout>> select_scan_layout(
    const TableSchema& table, const SelectStmt& select, const buffer::CancelFlag* cancel) {
  if (!table_needs_layout(table)) return nullptr;
  std::vector<std::size_t> positions = select_needed_columns(table, select);
  if (buffer::is_cancelled(cancel)) return interrupted();
  return shared_scan_layout(table, positions);
}

SqlResult<std::optional<ScanLayoutSet>> table_scan_layout(const TableSchema& table,
                                                          const SelectStmt& select,
                                                          const buffer::CancelFlag* cancel) {
  // select_scan_layout returns a null layout only under this same condition, so output_layout can
  // be dereferenced below.
  if (!table_needs_layout(table)) return std::nullopt;
  auto layout = select_scan_layout(table, select, cancel);
  if (!layout) return std::unexpected(std::move(layout.error()));
  ScanLayoutSet layouts{std::move(*layout), std::nullopt};
  if (!select.where_clause) return layouts;
  std::vector<std::size_t> filtered = referenced_columns(*select.where_clause, table.columns);
  if (buffer::is_cancelled(cancel)) return interrupted();
  auto filter = shared_scan_layout(table, filtered);
  // Shared layouts are const and may serve other runs, so the completion layout is cut from one
  // built for this purpose. If the statement reads {0, 2, 5} and WHERE reads {2}, the filter fills
  // 2 and the rest fills {0, 5}.
  ColumnScanLayout output = build_scan_layout(table, layouts.output_layout->needed);
  auto rest = std::make_shared<const ColumnScanLayout>(
      restrict_scan_layout(std::move(output), filter->needed));
  // `filter` may be moved only now, after its needed list has served to cut down the rest.
  layouts.filter = FilterScanLayouts{std::move(filter), std::move(rest)};
  return layouts;
}

}  // namespace keldorn::sql
