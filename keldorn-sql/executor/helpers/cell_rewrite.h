// The table's side of rewriting a stored row cell by cell: which cells a statement's
// values read (dependency lists, built once, without duplicates, in first-use order),
// the STORED generated columns recomputed from the rewritten row, the coercion of an
// assigned value into its column, and the completion of a row stored before later
// ADD COLUMNs. Only the listed cells are decoded; everything else stays bytes. A plan
// that cannot be built (a VIRTUAL column read, a column without a cell) is none, and
// the caller takes a way that decodes whole rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/encoding/row_cell_cursor.h"
#include "keldorn-sql/relation/column_values.h"
#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// A column read from the row: its position in the table and its cell in the encoding.
struct ColumnDependency {
  std::size_t position = 0;
  std::size_t cell = 0;
};

struct GeneratedColumnPlan {
  GeneratedForm form;
  ExprPtr expr;
  ColumnSchema column;
  std::size_t position = 0;
  std::size_t cell = 0;
  bool strict = false;
};

// The stored cell of a column; none for a key column or one without a slot.
std::optional<std::size_t> stored_cell_of(const TableSchema& table, std::size_t position);

// The columns `exprs` read, less the key columns and the positions in `skip`; none when
// one has no cell.
std::optional<std::vector<ColumnDependency>> plan_dependencies(const TableSchema& table,
                                                               std::span<const Expr* const> exprs,
                                                               std::span<const std::size_t> skip);

// One plan per STORED generated column, in column order; none when one cannot be kept.
std::optional<std::vector<GeneratedColumnPlan>> plan_generated_columns(const TableSchema& table);

// The listed cells into `values` at their positions, in list order.
SqlResult<void> load_dependencies(std::span<const std::uint8_t> row,
                                  std::span<const ColumnDependency> dependencies,
                                  std::vector<Value>& values);
SqlResult<void> load_dependencies_by_cursor(EncodedRowHandle& row,
                                            std::span<const ColumnDependency> dependencies,
                                            std::vector<Value>& values);

// The value in the column's type, JSONB settled as the store keeps it; NULL stays only
// in a nullable column (else NotNullViolation with the column's name).
SqlResult<Value> coerce_assigned_value(Value value, const ColumnSchema& column, bool strict);

// Each generated column computed over `values` (their dependencies loaded from the
// rewritten row first), stored there and written into its cell.
SqlResult<void> recompute_generated_columns(EncodedRowHandle& row, std::vector<Value>& values,
                                            std::span<const GeneratedColumnPlan> generated,
                                            std::span<const ColumnDependency> dependencies,
                                            const TableSchema& table, const RowContext& context,
                                            std::vector<std::uint8_t>& scratch);

// Every column NOT NULL, of a fixed-width type, with no DEFAULT or a literal DEFAULT of
// its own type: each of its cells always has one encoded size.
bool is_fixed_width_eligible(std::span<const ColumnSchema* const> assigned,
                             std::span<const ColumnSchema* const> generated);
bool fixed_width_type(ValueTag tag);

// Whether the row held fewer cells than the table has slots; then `out` holds it
// completed (DEFAULTs of the added columns, its generated values) and re-encoded.
SqlResult<bool> widen_short_row(const TableSchema& table, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, const RowContext& context,
                                std::vector<std::uint8_t>& out);

}  // namespace keldorn::sql
