/*
 * Cells of one encoded row are found through a cursor that remembers offsets, and changed either
 * where they lie or by rebuilding the row. The remembered offsets hold for one state of the bytes,
 * so whatever replaces or moves the row has to reset the cursor before the next lookup. A write
 * tries the cheapest route first: a direct integer store, then an overwrite of equal size, then a
 * full re-encode into a scratch buffer that the handle takes over.
 */
#include "keldorn-sql/encoding/row_cell_cursor.h"

#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/row_editor.h"

namespace keldorn::sql {

SqlResult<CellPlace> RowCellCursor::locate_cell(std::span<const std::uint8_t> row,
                                                std::size_t index) {
  // The header is read once per reset, and later calls reuse its results without looking at which
  // row they were given. Passing another row without a reset would apply the old offsets to it.
  if (!parsed_) {
    auto header = read_row_header(row);
    if (!header) return std::unexpected(std::move(header.error()));
    count_ = header->column_count;
    compact_ = header->fixed_width;
    next_ = header->first_cell;
    parsed_ = true;
  }
  if (index >= count_) return CellPlace{};
  // For a compact row of INTEGER, NULL and TEXT, the first tag lies at 3, after two header bytes
  // and one bitmap byte. The INTEGER ends at 12, the NULL adds an empty place without moving
  // next_, and the TEXT tag is found at 12.
  while (located_.size() <= index) {
    const std::size_t cell = located_.size();
    if ((row[2 + cell / 8] >> (cell % 8)) & 1) {
      located_.push_back(CellPlace{});
      continue;
    }
    CellBounds bounds;
    // A failure leaves next_ and located_ as they were, so earlier cells stay readable and a
    // repeated call stops at the same cell.
    if (CellRead read = read_cell_at(row, next_, compact_, bounds); read != CellRead::Read) {
      return std::unexpected(cell_read_error(read));
    }
    located_.push_back(CellPlace{true, next_, bounds.payload_start, bounds.next});
    next_ = bounds.next;
  }
  return located_[index];
}

SqlResult<void> EncodedRowHandle::replace_with(std::vector<std::uint8_t>& encoded) {
  cursor_.reset();
  if (owned_ != nullptr) {
    // After the swap the scratch vector holds the old row, so views taken from the handle earlier
    // now point into scratch and end with its next use.
    owned_->swap(encoded);
    return {};
  }
  if (encoded.size() != page_.size()) {
    return std::unexpected(
        SqlError::invalid_value("fixed-width UPDATE changed the encoded row length"));
  }
  std::memcpy(page_.data(), encoded.data(), encoded.size());
  return {};
}

SqlResult<CellRef> read_cell_ref(RowCellCursor& cursor, std::span<const std::uint8_t> row,
                                 std::size_t index) {
  auto place = cursor.locate_cell(row, index);
  if (!place) return std::unexpected(std::move(place.error()));
  if (!place->present) return CellRef{};
  return CellRef{false, row[place->tag_position],
                 row.subspan(place->payload_start, place->payload_end - place->payload_start)};
}

SqlResult<Value> read_cell_value(EncodedRowHandle& row, std::size_t index) {
  auto cell = read_cell_ref(row.cursor(), row.bytes(), index);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (cell->null) return Value::null();
  return decode_cell_value(cell->tag, cell->payload);
}

// A NULL value skips the in-place attempts because it changes the bitmap and drops the cell's
// bytes. In a page, setting a stored INTEGER to NULL therefore shortens the row and is refused.
SqlResult<void> set_row_cell(EncodedRowHandle& row, std::size_t index, const Value& value,
                             std::vector<std::uint8_t>& scratch) {
  if (!value.is_null()) {
    auto place = row.cursor().locate_cell(row.bytes(), index);
    if (!place) return std::unexpected(std::move(place.error()));
    // In a compact row the INTEGER tag alone fixes the payload width, so eight bytes can be stored
    // with no size check and the tag stays as it is. In the earlier layout the width comes from a
    // length prefix, so that case goes through the size comparison below.
    if (place->present && value.tag() == ValueTag::Integer && row.cursor().compact() &&
        row.bytes()[place->tag_position] == cell_tag::kInteger) {
      base::store_le<std::int64_t>(row.bytes().data() + place->payload_start, value.as_integer());
      return {};
    }
    if (place->present) {
      // Same size and class: nothing else moves, so the cursor stays valid.
      auto overwritten =
          overwrite_cell_payload(row.bytes(), place->tag_position, place->payload_start,
                                 place->payload_end, row.cursor().compact(), value);
      if (!overwritten) return std::unexpected(std::move(overwritten.error()));
      if (*overwritten) return {};
    }
  }
  // The encoder clears scratch before it reads the row, so scratch must not be the handle's own
  // buffer. If encoding fails, the row is still unchanged.
  if (auto set = set_encoded_column(row.bytes(), index, value, scratch); !set) return set;
  return row.replace_with(scratch);
}

SqlResult<bool> try_set_cell_in_place(std::span<std::uint8_t> row, std::size_t index,
                                      const Value& value) {
  // This walks from the first cell on every call and keeps no offsets. A malformed cell on the way
  // is an error even when the value is NULL.
  auto located = locate_cell(row, index);
  if (!located) return std::unexpected(std::move(located.error()));
  if (!*located || value.is_null()) return false;
  const LocatedCell& at = **located;
  return overwrite_cell_payload(row, at.tag_position, at.bounds.payload_start, at.bounds.next,
                                at.fixed_width, value);
}

}  // namespace keldorn::sql
