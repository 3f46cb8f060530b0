/*
 * Rebuilds one logical row from its key bytes and row bytes. decode_row wraps decode_row_into,
 * which works on a single vector in a fixed order: everything NULL, then key columns, then stored
 * cells, then defaults for slots the row does not have, then VIRTUAL columns. That last step
 * evaluates over what the others left behind, so it has to stay last. The first error ends the
 * decode and goes to the caller.
 */
#include "keldorn-sql/encoding/table_row_decoder.h"

#include "keldorn-sql/conversions/value_cast.h"
#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/relation/column_values.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> internal(std::string message) {
  return std::unexpected(SqlError::invalid_value(message + " (internal error)"));
}

// Key values lie back to back in key_columns order. Each decode reports how many bytes it used,
// and the next value starts there.
SqlResult<void> decode_key_into(const TableSchema& schema, std::span<const std::uint8_t> key,
                                std::vector<Value>& values) {
  std::size_t at = 0;
  for (std::size_t position : schema.key_columns) {
    if (position >= values.size()) return internal("key column past the schema");
    auto decoded = decode_key_value(key.subspan(at));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    values[position] = std::move(decoded->value);
    at += decoded->consumed;
  }
  return {};
}

// Columns whose slot lies past the stored count take their DEFAULT.
SqlResult<void> fill_added_columns(const TableSchema& schema, std::size_t stored,
                                   std::vector<Value>& values, const RowContext& context) {
  // A row stored with 2 cells under a schema of 3 slots visits slot 2 alone. A column without a
  // DEFAULT keeps the NULL that decode_row_into put there.
  for (std::size_t slot = stored; slot < schema.physical_to_logical.size(); ++slot) {
    std::size_t logical = schema.physical_to_logical[slot];
    if (logical == kDroppedSlot) continue;
    const ColumnSchema& column = schema.columns[logical];
    if (!column.default_expr) continue;
    auto value = eval_column_default(
        *column.default_expr,
        ColumnTarget{column.data_type, column.nullable, column.name, schema.strict}, context);
    if (!value) return std::unexpected(std::move(value.error()));
    values[logical] = std::move(*value);
  }
  return {};
}

}  // namespace

SqlResult<void> compute_virtual_columns(const TableSchema& schema, std::vector<Value>& values,
                                        const RowContext& context) {
  if (values.size() < schema.columns.size()) return internal("row narrower than its schema");
  for (const ColumnSchema& column : schema.columns) {
    if (!column.is_virtual()) continue;
    if (!column.generated_expr) return internal("VIRTUAL column without an expression");
    // The evaluator gets `values` as it stands, so a VIRTUAL column is computed over the results
    // of those before it.
    auto value =
        context.evaluator->eval_row_expr(*column.generated_expr, values, schema, context.cancel);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_null()) {
      values[column.position] = Value();
      continue;
    }
    auto stored = coerce_to_column(std::move(*value), column.data_type, schema.strict);
    if (!stored) return std::unexpected(std::move(stored.error()));
    values[column.position] = std::move(*stored);
  }
  return {};
}

SqlResult<void> decode_row_into(const TableSchema& schema, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& values,
                                const RowContext& context) {
  // Clears a reused vector, so nothing of a preceding row shows where no later step writes.
  values.assign(schema.columns.size(), Value());
  if (auto ok = decode_key_into(schema, key, values); !ok) return ok;
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  std::size_t at = header->first_cell;
  for (std::size_t slot = 0; slot < header->column_count; ++slot) {
    // A NULL slot has no cell in the row, so `at` stays where it is for the next slot.
    if (header->is_null(slot)) continue;
    auto cell = read_cell_bounds(row, at, header->fixed_width);
    if (!cell) return std::unexpected(std::move(cell.error()));
    // Advances before the skips below; a cell that is dropped or beyond the schema must still be
    // stepped over, or the next slot would read its bytes.
    at = cell->next;
    if (slot >= schema.physical_to_logical.size()) continue;
    std::size_t logical = schema.physical_to_logical[slot];
    if (logical == kDroppedSlot) continue;
    if (logical >= values.size()) return internal("physical slot maps past the schema");
    auto value = decode_cell_value(cell->tag, row.subspan(cell->payload_start, cell->payload_size));
    if (!value) return std::unexpected(std::move(value.error()));
    values[logical] = std::move(*value);
  }
  // Runs before the VIRTUAL columns, whose expressions may read a defaulted column.
  if (header->column_count < schema.physical_to_logical.size()) {
    if (auto ok = fill_added_columns(schema, header->column_count, values, context); !ok) {
      return ok;
    }
  }
  if (schema.has_virtual_columns) return compute_virtual_columns(schema, values, context);
  return {};
}

SqlResult<Row> decode_row(const TableSchema& schema, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> row, const RowContext& context) {
  Row values;
  if (auto ok = decode_row_into(schema, key, row, values, context); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return values;
}

}  // namespace keldorn::sql
