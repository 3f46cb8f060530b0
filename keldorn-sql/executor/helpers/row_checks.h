// The constraints a written row must meet before it is stored: NOT NULL on every
// column, then the column CHECKs in column order, then the table CHECKs in declaration
// order; a changed row takes each column's NOT NULL and CHECK together instead. A CHECK
// fails only on Integer 0 and Boolean false; NULL and every other value pass.
#pragma once

#include <span>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// NotNullViolation naming the first NOT NULL column holding NULL.
SqlResult<void> check_not_null(const TableSchema& table, std::span<const Value> row);

// NotNullViolation naming the first column a SET list assigns, in SET order, that is
// NOT NULL and holds NULL in `row`. An assignment names its target by `column`.
template <class Assignment>
SqlResult<void> check_assigned_not_null(const TableSchema& table,
                                        std::span<const Assignment> assignments,
                                        std::span<const Value> row) {
  for (const Assignment& assignment : assignments) {
    const ColumnSchema& column = table.columns[assignment.column];
    if (!column.nullable && row[assignment.column].is_null()) {
      return std::unexpected(SqlError::not_null_violation(column.name));
    }
  }
  return {};
}

bool has_check_constraints(const TableSchema& table);

// CheckViolation with the constraint's name, else the column's name (column CHECK) or
// the CHECK's SQL text (table CHECK). `columns` is the map over the table's columns.
SqlResult<void> check_constraints(const TableSchema& table, const ColumnMap& columns,
                                  std::span<const Value> row, const buffer::CancelFlag* cancel);

// The CHECK of one column alone, with the error check_constraints gives for it.
SqlResult<void> check_column_constraint(const ColumnSchema& column, const ColumnMap& columns,
                                        std::span<const Value> row,
                                        const buffer::CancelFlag* cancel);

// The new version of a changed row, column by column: each column's NOT NULL, then its
// CHECK, before the next column; then the table CHECKs. The first failure is reported.
SqlResult<void> check_changed_row(const TableSchema& table, const ColumnMap& columns,
                                  std::span<const Value> row, const buffer::CancelFlag* cancel);

// A CHECK's verdict on its result: false only for Integer 0 and Boolean false.
bool check_passes(const Value& result);

}  // namespace keldorn::sql
