/*
 * Turns a RETURNING list into column positions once, so that each result is a plain copy of values
 * with no expression evaluated. plan_returning() fills names and output_positions in step, then
 * works out which cells the caller still has to decode. returning_row() builds on
 * no_returned_rows(), so a statement that hits no row reports the same column names as one that
 * does.
 */
#include "keldorn-sql/executor/helpers/returning_plan.h"

#include <algorithm>

#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/parser/expr_to_string.h"

namespace keldorn::sql {

std::optional<ReturningPlan> plan_returning(const TableSchema& table,
                                            std::span<const SelectItem> items,
                                            std::span<const std::size_t> held) {
  ReturningPlan plan;
  for (const SelectItem& item : items) {
    if (item.kind == SelectItem::Kind::AllColumns) {
      for (const ColumnSchema& column : table.columns) {
        plan.names.push_back(column.name);
        plan.output_positions.push_back(column.position);
      }
      continue;
    }
    if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
    const auto* named = item.expr.get_if<Expr::Column>();
    if (named == nullptr) return std::nullopt;
    auto position = find_column_ci(table.columns, named->name);
    if (!position) return std::nullopt;
    plan.names.push_back(item.alias ? *item.alias : expr_to_string(item.expr));
    plan.output_positions.push_back(*position);
  }
  // Runs over the finished output list, so repeats are seen whichever item they came from. With
  // key column 0 and nothing held, output positions 1, 1, 0 leave only column 1 in `decode`.
  for (std::size_t position : plan.output_positions) {
    // Tested before the skip below, so a VIRTUAL column turns the plan down even when it is in
    // `held`.
    if (table.columns[position].is_virtual()) return std::nullopt;
    if (std::ranges::find(table.key_columns, position) != table.key_columns.end() ||
        std::ranges::find(held, position) != held.end() ||
        std::ranges::any_of(plan.decode,
                            [&](const ColumnDependency& d) { return d.position == position; })) {
      continue;
    }
    auto cell = stored_cell_of(table, position);
    if (!cell) return std::nullopt;
    plan.decode.push_back({position, *cell});
  }
  return plan;
}

// `values` is indexed by table position, not by place in the list, so the columns named in
// plan.decode must be filled in before this call.
QueryResult returning_row(const ReturningPlan& plan, std::span<const Value> values) {
  QueryResult result = no_returned_rows(plan);
  Row row;
  row.reserve(plan.output_positions.size());
  for (std::size_t position : plan.output_positions) row.push_back(values[position]);
  result.rows.push_back(std::move(row));
  return result;
}

QueryResult no_returned_rows(const ReturningPlan& plan) {
  QueryResult result;
  result.columns = plan.names;
  return result;
}

}  // namespace keldorn::sql
