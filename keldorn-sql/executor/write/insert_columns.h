// The per-statement column work of an INSERT, derived once before the first row from
// the target table: which column each supplied value goes to, which unlisted columns
// take their DEFAULT, and which generated columns are computed per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// A column named twice keeps both positions, so the later value wins. Without a list
// every column in table order. ColumnNotFound names an unknown column as written;
// CannotInsertIntoGeneratedColumn the first generated target.
SqlResult<std::vector<std::size_t>> insert_target_positions(const TableSchema& table,
                                                            std::span<const std::string> columns);

// A column that takes its DEFAULT; the column outlives the step (it is the schema's).
// `expr` is what the row evaluates: the column's DEFAULT, or the statement's copy of it
// with its subqueries already run.
struct DefaultColumnStep {
  std::size_t ordinal = 0;
  const ColumnSchema* column = nullptr;
  const Expr* expr = nullptr;
};

// A generated column computed before the row is written.
struct GeneratedColumnStep {
  const Expr* expr = nullptr;
  std::uint16_t ordinal = 0;
};

// Columns outside the targets that have a DEFAULT, in column order.
std::vector<DefaultColumnStep> default_column_plan(const TableSchema& table,
                                                   std::span<const std::size_t> targets);

// Every STORED generated column and the VIRTUAL ones of `before_write`, in column order.
std::vector<GeneratedColumnStep> generated_column_plan(const TableSchema& table,
                                                       std::span<const std::size_t> before_write);

// The primary key is one INTEGER column.
bool has_single_integer_key(const TableSchema& table);

}  // namespace keldorn::sql
