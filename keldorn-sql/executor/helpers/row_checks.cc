/*
 * Tests a row against its table's NOT NULL and CHECK rules and returns the first violation as an
 * error. Values are looked up by column position, so the row must hold the table's full width. NOT
 * NULL and CHECK can be tested apart, or together through check_changed_row(), which goes over the
 * columns once. Column checks run before table checks, and that order decides which violation is
 * reported.
 */
#include "keldorn-sql/executor/helpers/row_checks.h"

#include "keldorn-sql/eval/eval_expr.h"

namespace keldorn::sql {

SqlResult<void> check_not_null(const TableSchema& table, std::span<const Value> row) {
  for (const ColumnSchema& column : table.columns) {
    if (!column.nullable && row[column.position].is_null()) {
      return std::unexpected(SqlError::not_null_violation(column.name));
    }
  }
  return {};
}

bool has_check_constraints(const TableSchema& table) {
  if (!table.check_constraints.empty()) return true;
  for (const ColumnSchema& column : table.columns) {
    if (column.check_expr) return true;
  }
  return false;
}

// Only integer 0 and boolean false fail. A NULL result passes, as SQL has it, so CHECK (price > 0)
// accepts a row whose price is NULL.
bool check_passes(const Value& result) {
  if (result.tag() == ValueTag::Integer) return result.as_integer() != 0;
  if (result.tag() == ValueTag::Boolean) return result.as_boolean();
  return true;
}

namespace {

// The column must have a check expression, since it is dereferenced untested; the callers look
// first. An evaluation error is passed on as it is, not turned into a check violation.
SqlResult<void> check_column(const ColumnSchema& column, const EvalContext& context) {
  auto result = eval_expr(*column.check_expr, context);
  if (!result) return std::unexpected(result.error());
  if (!check_passes(*result)) {
    return std::unexpected(SqlError::check_violation(column.check_name.value_or(column.name)));
  }
  return {};
}

SqlResult<void> check_table(const TableSchema& table, const EvalContext& context) {
  for (const TableCheckConstraint& check : table.check_constraints) {
    auto result = eval_expr(check.expr, context);
    if (!result) return std::unexpected(result.error());
    if (!check_passes(*result)) {
      // A constraint without a name is reported by its SQL text.
      return std::unexpected(SqlError::check_violation(check.name.value_or(check.sql)));
    }
  }
  return {};
}

// The context keeps a pointer to `columns`, so the map must outlive it.
EvalContext check_context(const ColumnMap& columns, std::span<const Value> row,
                          const buffer::CancelFlag* cancel) {
  EvalContext context;
  context.columns = &columns;
  context.row = row;
  context.cancel = cancel;
  return context;
}

}  // namespace

SqlResult<void> check_constraints(const TableSchema& table, const ColumnMap& columns,
                                  std::span<const Value> row, const buffer::CancelFlag* cancel) {
  const EvalContext context = check_context(columns, row, cancel);
  for (const ColumnSchema& column : table.columns) {
    if (!column.check_expr) continue;
    if (auto checked = check_column(column, context); !checked) return checked;
  }
  return check_table(table, context);
}

// Covers this column's own check only; table checks that mention the column are not run.
SqlResult<void> check_column_constraint(const ColumnSchema& column, const ColumnMap& columns,
                                        std::span<const Value> row,
                                        const buffer::CancelFlag* cancel) {
  if (!column.check_expr) return {};
  return check_column(column, check_context(columns, row, cancel));
}

SqlResult<void> check_changed_row(const TableSchema& table, const ColumnMap& columns,
                                  std::span<const Value> row, const buffer::CancelFlag* cancel) {
  // Without any CHECK there is nothing to evaluate, so no context is built.
  if (!has_check_constraints(table)) return check_not_null(table, row);
  const EvalContext context = check_context(columns, row, cancel);
  // Both rules are tested column by column, which fixes the error reported. With a CHECK (a > 0)
  // followed by b NOT NULL, the row (-1, NULL) fails on a's check; running check_not_null() first
  // would name b instead.
  for (const ColumnSchema& column : table.columns) {
    if (!column.nullable && row[column.position].is_null()) {
      return std::unexpected(SqlError::not_null_violation(column.name));
    }
    if (!column.check_expr) continue;
    if (auto checked = check_column(column, context); !checked) return checked;
  }
  return check_table(table, context);
}

}  // namespace keldorn::sql
