/*
 * A single column is reached by stepping over the cells stored before it, and comes back as a view
 * into the row. The view becomes an owned value only when asked, while vector payloads can be
 * copied straight into a caller's float buffer. Both vector readers of the encoding rely on the
 * count check here before they touch the floats.
 */
#include "keldorn-sql/encoding/row_column.h"

#include <bit>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"

namespace keldorn::sql {

SqlResult<CellView> decode_row_column(std::span<const std::uint8_t> row, std::size_t position) {
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (position >= header->column_count) return CellView{CellView::Kind::Absent, 0, {}};
  if (header->is_null(position)) return CellView{};
  std::size_t at = header->first_cell;
  for (std::size_t column = 0; column < position; ++column) {
    // A NULL column has no bytes after the bitmap, so the offset stays where it is.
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

SqlResult<std::size_t> vector_payload_count(std::span<const std::uint8_t> payload) {
  if (payload.size() < 2) return std::unexpected(SqlError::invalid_value("truncated vector"));
  std::size_t count = base::load_le<std::uint16_t>(payload.data());
  const std::size_t body = payload.size() - 2;
  // With the special count and 280002 payload bytes, the body is 280000 bytes and the count
  // becomes 70000, more than the 16-bit field can hold. If the body holds fewer floats than the
  // special value itself, the count stays and the next check fails.
  if (count == kVectorCountFromLength && body / 4 >= count) count = body / 4;
  // Dividing the body avoids multiplying the count, and up to three odd bytes at the end are
  // tolerated.
  if (body / 4 < count) return std::unexpected(SqlError::invalid_value("truncated vector payload"));
  return count;
}

SqlResult<void> read_vector_payload(std::span<const std::uint8_t> payload,
                                    std::vector<float>& out) {
  // The count is settled before the resize, so a bad payload leaves the output as it was.
  auto count = vector_payload_count(payload);
  if (!count) return std::unexpected(std::move(count.error()));
  out.resize(*count);
  const std::uint8_t* stored = payload.data() + 2;
  if constexpr (std::endian::native == std::endian::little) {
    // An empty vector's data pointer may be null, which memcpy must not be given even for zero
    // bytes. Copying bytes also puts no alignment demand on the payload.
    if (*count != 0) std::memcpy(out.data(), stored, *count * sizeof(float));
  } else {
    for (std::size_t i = 0; i < *count; ++i) {
      out[i] = std::bit_cast<float>(base::load_le<std::uint32_t>(stored + 4 * i));
    }
  }
  return {};
}

}  // namespace keldorn::sql
