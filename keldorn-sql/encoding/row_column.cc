#include "keldorn-sql/encoding/row_column.h"

#include "keldorn-sql/encoding/row_decoder.h"

namespace keldorn::sql {

SqlResult<CellView> decode_row_column(std::span<const std::uint8_t> row, std::size_t position) {
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (position >= header->column_count) return CellView{CellView::Kind::Absent, 0, {}};
  if (header->is_null(position)) return CellView{};
  std::size_t at = header->first_cell;
  for (std::size_t column = 0; column < position; ++column) {
    if (header->is_null(column)) continue;
    auto cell = read_cell_bounds(row, at, header->fixed_width);
    if (!cell) return std::unexpected(std::move(cell.error()));
    at = cell->next;
  }
  auto cell = read_cell_bounds(row, at, header->fixed_width);
  if (!cell) return std::unexpected(std::move(cell.error()));
  return CellView{CellView::Kind::Stored, cell->tag,
                  row.subspan(cell->payload_start, cell->payload_size)};
}

SqlResult<Value> materialize_value(const CellView& cell) {
  if (cell.kind != CellView::Kind::Stored) return Value::null();
  return decode_cell_value(cell.tag, cell.payload);
}

}  // namespace keldorn::sql
