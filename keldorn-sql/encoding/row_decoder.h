// Reading encoded rows without a table schema: the header, the bounds of one cell,
// single cells, arrays, vectors and chosen physical columns. Both the fixed-width
// layout and the earlier layout (every cell length-prefixed) are read. Every failure
// is InvalidValue with a fixed message; no reader passes the end of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct RowHeader {
  std::size_t column_count;
  bool fixed_width;
  // The null bitmap and the offset of the first cell.
  std::span<const std::uint8_t> null_bitmap;
  std::size_t first_cell;

  bool is_null(std::size_t column) const { return (null_bitmap[column / 8] >> (column % 8)) & 1; }
};

struct CellBounds {
  std::size_t payload_start;
  std::size_t payload_size;
  std::uint8_t tag;
  std::size_t next;
};

SqlResult<RowHeader> read_row_header(std::span<const std::uint8_t> row);

// The cell whose tag byte is at `position`.
SqlResult<CellBounds> read_cell_bounds(std::span<const std::uint8_t> row, std::size_t position,
                                       bool fixed_width);

// An owned value from a cell tag and its payload.
SqlResult<Value> decode_cell_value(std::uint8_t tag, std::span<const std::uint8_t> payload);
SqlResult<Value> decode_array(std::span<const std::uint8_t> payload);
SqlResult<Value> decode_vector(std::span<const std::uint8_t> payload);

// Decodes the columns at the strictly ascending physical `positions` into
// values[slots[i]] (NULL for a set bit). Positions at or beyond the stored count,
// and every position from the first that does not ascend, are left untouched. On
// failure `values` is partly filled and is to be discarded.
SqlResult<void> decode_columns_into(std::span<const std::uint8_t> row,
                                    std::span<const std::size_t> positions,
                                    std::span<const std::size_t> slots, std::vector<Value>& values);

// Where physical column `index` is stored: the position of its tag byte and its
// bounds, or none when the column is NULL or past the stored count.
struct LocatedCell {
  std::size_t tag_position;
  CellBounds bounds;
  bool fixed_width;
};
SqlResult<std::optional<LocatedCell>> locate_cell(std::span<const std::uint8_t> row,
                                                  std::size_t index);

// One value per position (NULL where the row has none).
SqlResult<std::vector<Value>> decode_columns(std::span<const std::uint8_t> row,
                                             std::span<const std::size_t> positions);

}  // namespace keldorn::sql
