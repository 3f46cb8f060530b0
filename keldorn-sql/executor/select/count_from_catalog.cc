/*
 * Answers a bare COUNT(*) with one row built from the table's entry count, after a shape test that
 * the strategy choice also uses, so both agree on which statements qualify.
 */
#include "keldorn-sql/executor/select/count_from_catalog.h"

#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

bool counts_from_catalog(const SelectStmt& stmt) {
  if (stmt.columns.size() != 1 || stmt.where_clause || !stmt.group_by.empty() || stmt.having ||
      stmt.columns[0].kind != SelectItem::Kind::Expr ||
      stmt.columns[0].expr.kind() != Expr::Kind::CountStar) {
    return false;
  }
  for (const OrderByItem& item : stmt.order_by) {
    // An item with neither an ordinal nor a name is an expression to evaluate, which this shortcut
    // does not do.
    if (!item.output_ordinal && !item.output_name) return false;
  }
  return true;
}

SqlResult<std::optional<QueryResult>> count_star_from_catalog(const TableReader& from,
                                                              std::string_view tree,
                                                              const SelectStmt& stmt) {
  if (!counts_from_catalog(stmt)) return std::optional<QueryResult>();
  const buffer::CancelFlag* cancel = from.cancel();
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  auto count = from.entry_count(tree);
  if (!count) return std::unexpected(std::move(count.error()));
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  std::vector<Row> rows;
  rows.push_back(Row{Value::integer(static_cast<std::int64_t>(*count))});
  // The single row is still subject to the bounds, so LIMIT 0 or OFFSET 1 leaves an empty result
  // that keeps its column name.
  if (auto cut = apply_offset_limit(rows, stmt.offset, stmt.limit, cancel); !cut) {
    return std::unexpected(cut.error());
  }
  return std::optional<QueryResult>(QueryResult{select_item_names(stmt.columns), std::move(rows)});
}

}  // namespace keldorn::sql
