// Reading a stored table entry (key bytes and row bytes) into the table's logical
// column order: key columns from the key, the others from their physical slots,
// columns added after the row was written from their DEFAULT, and VIRTUAL columns
// computed last. Cells of dropped slots and cells beyond the schema are skipped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/expression_evaluator.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// Fills `values` (resized to the logical width). On failure it is partly filled and
// is to be discarded.
SqlResult<void> decode_row_into(const TableSchema& schema, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& values,
                                const RowContext& context);

SqlResult<Row> decode_row(const TableSchema& schema, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> row, const RowContext& context);

// Computes the schema's VIRTUAL columns over `values` (a whole logical row), in column
// order; a NULL result stays NULL, any other is stored into the column's type.
SqlResult<void> compute_virtual_columns(const TableSchema& schema, std::vector<Value>& values,
                                        const RowContext& context);

}  // namespace keldorn::sql
