/*
 * Answers a qualifying SELECT DISTINCT by planning where each selected column is stored and
 * letting one walk of the table collect the distinct rows. The test of the statement's clauses
 * comes first, then a column plan per select item; declining happens in these stages, before the
 * walk starts. The walk fills a state object with rows or an error, and the error is checked
 * before OFFSET and LIMIT cut the rows.
 */
#include "keldorn-sql/executor/select/select_distinct_columns.h"

#include <algorithm>
#include <utility>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/scan_projection.h"
#include "keldorn-sql/executor/scan/ordered_leaf_walk.h"
#include "keldorn-sql/planner/key_predicate.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

bool applies(const TableReader& from, const SelectStmt& stmt, const TableSchema& table) {
  return stmt.distinct && from.snapshot() != nullptr && !stmt.where_clause &&
         stmt.group_by.empty() && !stmt.having && stmt.joins.empty() && stmt.order_by.empty() &&
         stmt.from_column_aliases.empty() && !stmt.columns.empty() &&
         !table.name.starts_with(kTempTablePrefix);
}

// A qualifier other than the table's own name or alias keeps the general pipeline,
// which reports it.
bool names_this_table(const Expr& expr, const SelectStmt& stmt, const TableSchema& table) {
  const auto* qualified = expr.get_if<Expr::QualifiedColumn>();
  if (qualified == nullptr) return true;
  return base::ascii_lower(qualified->table) ==
         (stmt.from_alias ? base::ascii_lower(*stmt.from_alias) : table.name);
}

std::optional<ProjectedColumn> plan_column(const SelectItem& item, const SelectStmt& stmt,
                                           const TableSchema& table, const ColumnMap& map) {
  // A star is not an expression item, so SELECT DISTINCT * declines here.
  if (item.kind != SelectItem::Kind::Expr || !names_this_table(item.expr, stmt, table)) {
    return std::nullopt;
  }
  auto position = column_ref_position(item.expr, map);
  if (!position || *position >= table.columns.size()) return std::nullopt;
  const ColumnSchema& column = table.columns[*position];
  if (column.is_virtual()) return std::nullopt;
  auto in_key = std::find(table.key_columns.begin(), table.key_columns.end(), *position);
  if (in_key != table.key_columns.end()) {
    // The index is the column's place within the key, not within the table: with key_columns {2,
    // 0}, position 0 gives FromKey{1}.
    return FromKey{static_cast<std::size_t>(in_key - table.key_columns.begin())};
  }
  auto stored = std::find(table.value_columns.begin(), table.value_columns.end(), *position);
  if (stored == table.value_columns.end()) return std::nullopt;
  // Absence has two levels: no result declines the column, while a result that holds no value
  // becomes NULL below.
  auto missing = missing_column_value(column, table);
  if (!missing) return std::nullopt;
  // physical_positions is indexed in step with value_columns. With value_columns {1, 3} and
  // physical_positions {0, 4}, position 3 is found at index 1 and read from slot 4.
  const std::size_t slot = table.physical_positions[stored - table.value_columns.begin()];
  return FromRow{slot, missing->value_or(Value::null())};
}

}  // namespace

SqlResult<std::optional<QueryResult>> select_distinct_columns(const TableReader& from,
                                                              const SelectStmt& stmt,
                                                              const TableSchema& table) {
  if (!applies(from, stmt, table)) return std::nullopt;
  const ColumnMap map = build_column_map(table.columns);
  DistinctColumnPlan columns;
  columns.reserve(stmt.columns.size());
  for (const SelectItem& item : stmt.columns) {
    auto column = plan_column(item, stmt, table, map);
    if (!column) return std::nullopt;
    columns.push_back(std::move(*column));
  }
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());

  // The set compares rows under the output collations: under a case-insensitive one, 'a' and 'A'
  // are the same row, and the one met first in key order is kept.
  DistinctProjection state{std::move(columns),
                           table.key_columns.size(),
                           DistinctSet(select_output_collations(stmt.columns, map)),
                           {},
                           {}};
  if (auto walked = ordered_leaf_walk(from, table.name, state); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  // The walk's result and the error recorded in the state are separate, so both are checked before
  // the rows are used.
  if (state.error) return std::unexpected(std::move(*state.error));
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  // Cut after the duplicates are gone, since both counts refer to distinct rows: values 1, 1, 2, 3
  // with LIMIT 1 OFFSET 1 give 2.
  if (auto cut = apply_offset_limit(state.rows, stmt.offset, stmt.limit, from.cancel()); !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  return QueryResult{select_output_names(stmt.columns, table.columns), std::move(state.rows)};
}

}  // namespace keldorn::sql
