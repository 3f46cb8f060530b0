/*
 * A column is changed either by writing a whole new row around it or by overwriting its bytes. The
 * rebuild accepts both layouts and always writes the fixed-width one, copying the other cells
 * without decoding them. The overwrite answers false when the new value does not fit the old
 * place, which tells the caller to rebuild instead.
 */
#include "keldorn-sql/encoding/row_editor.h"

#include <algorithm>

#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/types/invalid_value_failure.h"

namespace keldorn::sql {

namespace {}  // namespace

// The output is cleared first and then filled while the row is still being read, so it must not be
// the buffer behind the row. After a failure it may hold part of a row.
SqlResult<void> set_encoded_column(std::span<const std::uint8_t> row, std::size_t index,
                                   const Value& value, std::vector<std::uint8_t>& out) {
  out.clear();
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (index >= kMaxRowColumns) {
    return invalid_value_failure(
        fmt::format("encoded row column index must be less than {}", kMaxRowColumns));
  }
  const std::size_t n = header->column_count;
  const std::size_t new_n = std::max(n, index + 1);
  const auto word = static_cast<std::uint16_t>(new_n | kFixedWidthFlag);
  out.push_back(static_cast<std::uint8_t>(word));
  out.push_back(static_cast<std::uint8_t>(word >> 8));

  const std::size_t bitmap = out.size();
  out.insert(out.end(), header->null_bitmap.begin(), header->null_bitmap.end());
  // Columns between the old end and the new one must read as NULL. Growing from 3 columns to set
  // index 9, bits 3 to 7 of the first byte are set by 0xFF << 3, the resize adds a second byte of
  // 0xFF, and bit 1 of that byte is then cleared for a non-NULL value.
  if (new_n > n && n % 8 != 0) {
    out[bitmap + n / 8] |= static_cast<std::uint8_t>(0xFF << (n % 8));
  }
  out.resize(bitmap + (new_n + 7) / 8, 0xFF);
  const auto bit = static_cast<std::uint8_t>(1u << (index % 8));
  if (value.is_null()) {
    out[bitmap + index / 8] |= bit;
  } else {
    out[bitmap + index / 8] &= static_cast<std::uint8_t>(~bit);
  }

  std::size_t at = header->first_cell;
  for (std::size_t column = 0; column < n; ++column) {
    const bool old_null = header->is_null(column);
    CellBounds cell{};
    if (!old_null) {
      // The replaced cell is measured as well, because the cells after it start where it ends.
      auto bounds = read_cell_bounds(row, at, header->fixed_width);
      if (!bounds) return std::unexpected(std::move(bounds.error()));
      cell = *bounds;
      at = cell.next;
    }
    if (column == index) {
      if (!value.is_null()) {
        if (auto ok = encode_cell(value, out); !ok) return ok;
      }
      continue;
    }
    if (old_null) continue;
    // Re-laid out in the fixed-width form; a fixed cell whose length prefix
    // disagrees with its tag would then be misread, so it is refused here.
    if (is_fixed_cell_tag(cell.tag) && cell.payload_size != fixed_cell_width(cell.tag)) {
      return invalid_value_failure("invalid fixed-width column length");
    }
    out.push_back(cell.tag);
    // Fixed-width cells lose their length prefix: an INTEGER from the earlier layout shrinks from
    // 1 + 4 + 8 = 13 bytes to 9.
    if (!is_fixed_cell_tag(cell.tag)) {
      auto size = static_cast<std::uint32_t>(cell.payload_size);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    }
    auto payload = row.subspan(cell.payload_start, cell.payload_size);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  // Any columns added before the index are NULL and hold no bytes, so the new cell simply goes
  // last.
  if (index >= n && !value.is_null()) {
    if (auto ok = encode_cell(value, out); !ok) return ok;
  }
  return {};
}

SqlResult<bool> overwrite_cell_at(std::span<std::uint8_t> row, std::size_t position,
                                  bool fixed_width, const Value& value) {
  auto cell = read_cell_bounds(row, position, fixed_width);
  if (!cell) return invalid_value_failure("truncated column data");
  return overwrite_cell_payload(row, position, cell->payload_start, cell->next, fixed_width, value);
}

SqlResult<bool> overwrite_cell_payload(std::span<std::uint8_t> row, std::size_t tag_position,
                                       std::size_t payload_start, std::size_t payload_end,
                                       bool fixed_width, const Value& value) {
  // This order of offsets is what keeps the tag read and the size subtraction below in range.
  if (tag_position >= payload_start || payload_start > payload_end || payload_end > row.size()) {
    return invalid_value_failure("truncated column data");
  }
  if (value.is_null()) return false;
  const std::uint8_t old_tag = row[tag_position];
  const std::uint8_t new_tag = cell_tag_of(value.tag());
  const std::uint64_t new_size = variable_cell_payload_size(value);
  if (new_size != payload_end - payload_start) return false;
  // In a fixed-width row the tag decides whether a length prefix is present. An INTEGER and an
  // eight-byte TEXT have equal payloads, but the TEXT would need four prefix bytes that are not
  // there. INTEGER to TIMESTAMP passes, as both are fixed and eight bytes wide.
  if (fixed_width && is_fixed_cell_tag(old_tag) != is_fixed_cell_tag(new_tag)) return false;
  auto written = write_cell_payload(value, row.subspan(payload_start, payload_end - payload_start));
  if (!written) return std::unexpected(std::move(written.error()));
  // The tag changes only after the payload was written, so a failed write leaves the old tag.
  row[tag_position] = new_tag;
  return true;
}

}  // namespace keldorn::sql
