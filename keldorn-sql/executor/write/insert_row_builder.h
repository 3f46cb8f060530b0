// Builds and proves one row of an INSERT in table column order: the supplied values
// coerced to their columns, DEFAULTs of the unlisted columns, the generated columns
// computed before the write, then NOT NULL and CHECK; and encodes a built row as the
// table stores it. The statement's column work is fixed before the first row; the
// builder only reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/encoding/insert_row_template.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/write/insert_columns.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct InsertRowBuilder {
  const TableSchema& table;
  const ColumnMap& columns;
  std::span<const std::size_t> targets;
  std::span<const DefaultColumnStep> defaults;
  std::span<const GeneratedColumnStep> generated;
  std::span<const Value> params;
  const buffer::CancelFlag* cancel = nullptr;
  bool has_checks = true;  // whether the table has CHECK constraints to prove

  // The row for one VALUES row into `row` (resized to the column count, NULL first).
  SqlResult<void> build(std::span<const Expr> values, std::vector<Value>& row) const;

 private:
  // The value a literal or a bound parameter stands for, in place; none otherwise.
  const Value* written_value(const Expr& expr) const;
  SqlResult<Value> supplied_value(const Expr& expr) const;
};

// Computes each of `columns` (VIRTUAL generated positions) from the full `row` into it,
// coerced to its column's type; the first failure is returned.
SqlResult<void> fill_virtual_columns(std::vector<Value>& row, std::span<const std::size_t> columns,
                                     const TableSchema& table, const ColumnMap& column_map,
                                     const buffer::CancelFlag* cancel);

// The stored bytes of a built `row` into `out`: patched into the template's image when
// there is one, else encoded column by column.
SqlResult<void> encode_built_row(const TableSchema& table,
                                 const std::optional<InsertRowTemplate>& tmpl,
                                 std::span<const Value> row, std::vector<std::uint8_t>& out);

// The expression holds a subquery somewhere.
bool values_row_has_subquery(std::span<const Expr> values);

}  // namespace keldorn::sql
