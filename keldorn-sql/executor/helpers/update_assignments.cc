/*
 * Turns a SET list into column positions and prepared values once, then applies it to one row at a
 * time. resolve_set_list must run first; its entries feed both the primary-key test and
 * apply_set_list. Applying has two passes: assigned values are computed from the old row, then
 * generated columns from the finished new one. Each result is coerced to its column's type before
 * it is stored, and the first error ends the work.
 */
#include "keldorn-sql/executor/helpers/update_assignments.h"

#include <algorithm>

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/parser/convert_support.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {

SqlResult<std::vector<ResolvedSet>> resolve_set_list(
    const TableSchema& table, std::span<const std::pair<std::string, Expr>> assignments) {
  std::vector<ResolvedSet> sets;
  sets.reserve(assignments.size());
  for (const auto& [name, value] : assignments) {
    auto column = std::ranges::find_if(
        table.columns, [&](const ColumnSchema& c) { return ascii_iequals(c.name, name); });
    if (column == table.columns.end()) return std::unexpected(SqlError::column_not_found(name));
    if (column->generated_kind) {
      return std::unexpected(SqlError::cannot_update_generated_column(column->name));
    }
    // The entry points at the expression inside the caller's assignments, which must stay alive
    // and unmoved while the sets are in use.
    sets.push_back(ResolvedSet{column->position, &value, classify_assignment(column->name, value),
                               contains_subquery(value)});
  }
  return sets;
}

bool sets_primary_key(const TableSchema& table, std::span<const ResolvedSet> sets) {
  return std::ranges::any_of(sets, [&](const ResolvedSet& set) {
    return std::ranges::find(table.primary_key, set.column) != table.primary_key.end();
  });
}

SqlResult<void> apply_set_list(const TableSchema& table, const ColumnMap& columns,
                               std::span<const ResolvedSet> sets, std::span<const Value> old_row,
                               const buffer::CancelFlag* cancel, Row& out,
                               std::span<const Value> row_values) {
  // Columns without an assignment keep their old values through this copy. The old row must not be
  // a view of out, since assigning a container from its own elements is undefined.
  out.assign(old_row.begin(), old_row.end());
  EvalContext over_old;
  over_old.columns = &columns;
  over_old.row = old_row;
  over_old.cancel = cancel;
  std::span<const Value> params = thread_parameters();
  std::size_t next_row_value = 0;
  // Reading only the old row makes the order of assignments irrelevant to their inputs: with a = 1
  // and b = 2, SET a = b, b = a gives a = 2 and b = 1.
  for (const ResolvedSet& set : sets) {
    SqlResult<Value> value;
    if (set.per_row) {
      if (next_row_value >= row_values.size()) {
        return std::unexpected(SqlError::plan("a per-row SET value is missing (internal error)"));
      }
      // The index moves only for per-row sets. For SET a = 5, b = (subquery), c = (subquery) with
      // row_values 7 and 9, b takes 7 and c takes 9.
      value = row_values[next_row_value++];
    } else {
      auto fast = run_fast_assignment(set.program, old_row[set.column], params);
      if (!fast) return std::unexpected(std::move(fast.error()));
      // An empty inner result means the fast form did not apply, so the evaluator computes the
      // value; a failure was already returned above.
      value = *fast ? SqlResult<Value>(std::move(**fast)) : eval_expr(*set.value, over_old);
    }
    if (!value) return std::unexpected(std::move(value.error()));
    const ColumnSchema& column = table.columns[set.column];
    auto coerced = coerce_to_column(std::move(*value), column.data_type, table.strict);
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    out[set.column] = std::move(*coerced);
  }
  EvalContext over_new;
  over_new.columns = &columns;
  // The context views out itself, so a generated column sees the assigned values and whatever this
  // loop has stored before it.
  over_new.row = out;
  over_new.cancel = cancel;
  for (const ColumnSchema& column : table.columns) {
    if (!column.generated_kind || !column.generated_expr) continue;
    auto value = eval_expr(*column.generated_expr, over_new);
    if (!value) return std::unexpected(std::move(value.error()));
    // A NULL result is stored directly, without coercion.
    if (value->is_null()) {
      out[column.position] = Value::null();
      continue;
    }
    auto coerced = coerce_to_column(std::move(*value), column.data_type, table.strict);
    if (!coerced) return std::unexpected(std::move(coerced.error()));
    out[column.position] = std::move(*coerced);
  }
  return {};
}

}  // namespace keldorn::sql
