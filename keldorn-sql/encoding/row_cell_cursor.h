// Single cells of one encoded row, read and rewritten without decoding the rest. A
// cursor parses the header on first use and walks the cells only up to the one asked
// for, remembering where each lies, so repeated reads of one row never walk a cell
// twice. A cell is overwritten where it lies when its new encoding has the old payload
// size and, in a compact row, the old tag class; any other change re-encodes the row
// into a scratch buffer and resets the cursor. A row inside a leaf page keeps its
// length: a re-encode that would change it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// Where one cell lies: absent (NULL, or past the stored count) or its tag and payload.
struct CellPlace {
  bool present = false;
  std::size_t tag_position = 0;
  std::size_t payload_start = 0;
  std::size_t payload_end = 0;
};

class RowCellCursor {
 public:
  void reset() {
    parsed_ = false;
    located_.clear();
  }
  // InvalidValue "row data too short", "truncated null bitmap" or the cell reader's.
  SqlResult<CellPlace> locate_cell(std::span<const std::uint8_t> row, std::size_t index);
  // The row's compact flag; meaningful once a cell was located.
  bool compact() const { return compact_; }

 private:
  bool parsed_ = false;
  bool compact_ = false;
  std::size_t count_ = 0;
  std::size_t next_ = 0;  // where the first cell not yet located starts
  std::vector<CellPlace> located_;
};

// The row being rewritten: inside its leaf page (writable, length fixed) or an owned
// buffer (any length).
class EncodedRowHandle {
 public:
  void in_page(std::span<std::uint8_t> row) {
    page_ = row;
    owned_ = nullptr;
    cursor_.reset();
  }
  void in_buffer(std::vector<std::uint8_t>& row) {
    owned_ = &row;
    cursor_.reset();
  }
  bool owned() const { return owned_ != nullptr; }
  std::span<std::uint8_t> bytes() { return owned_ != nullptr ? std::span(*owned_) : page_; }
  RowCellCursor& cursor() { return cursor_; }

  // The re-encoded row replaces the old one; refused in a page when the length changed.
  SqlResult<void> replace_with(std::vector<std::uint8_t>& encoded);

 private:
  RowCellCursor cursor_;
  std::span<std::uint8_t> page_;
  std::vector<std::uint8_t>* owned_ = nullptr;
};

// A cell as it lies: NULL, or its tag and payload bytes (borrowed from the row).
struct CellRef {
  bool null = true;
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> payload;
};

SqlResult<CellRef> read_cell_ref(RowCellCursor& cursor, std::span<const std::uint8_t> row,
                                 std::size_t index);
// Null when the cell is absent or NULL.
SqlResult<Value> read_cell_value(EncodedRowHandle& row, std::size_t index);

// Cell `index` set to `value`, in place when it fits, else by re-encoding through
// `scratch`.
SqlResult<void> set_row_cell(EncodedRowHandle& row, std::size_t index, const Value& value,
                             std::vector<std::uint8_t>& scratch);

// Whether cell `index` was overwritten where it lies; false (row unchanged) when the
// caller must re-encode: a NULL value, an absent cell, another size or tag class.
SqlResult<bool> try_set_cell_in_place(std::span<std::uint8_t> row, std::size_t index,
                                      const Value& value);

}  // namespace keldorn::sql
