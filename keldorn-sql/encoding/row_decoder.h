// Reading encoded rows without a table schema: the header, the bounds of one cell,
// single cells, arrays, vectors and chosen physical columns. Both the fixed-width
// layout and the earlier layout (every cell length-prefixed) are read. Every failure
// is InvalidValue with a fixed message; no reader passes the end of its input. A JSONB
// cell reads back marked well formed: rows reach these readers only from the table
// store, whose writers settle every JSONB value (executor/helpers/stored_row.h) and whose
// pages are authenticated.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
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

// The header and cell readers are inline: every scanned row goes through them, and
// inlined their results need no error object on the way.
inline SqlResult<RowHeader> read_row_header(std::span<const std::uint8_t> row) {
  if (row.size() < 2) return std::unexpected(SqlError::invalid_value("row data too short"));
  const auto header = base::load_le<std::uint16_t>(row.data());
  const std::size_t n = header & 0x7FFF;
  const std::size_t bitmap = (n + 7) / 8;
  if (row.size() < 2 + bitmap) {
    return std::unexpected(SqlError::invalid_value("truncated null bitmap"));
  }
  return RowHeader{n, (header & kFixedWidthFlag) != 0, row.subspan(2, bitmap), 2 + bitmap};
}

// How reading one cell's bounds ended: read, or which bytes are missing.
enum class CellRead : std::uint8_t { Read, TruncatedData, TruncatedValue };

// The bounds of the cell whose tag byte is at `position`, without an error object:
// the one reader behind read_cell_bounds and the walks that build no error per cell.
inline CellRead read_cell_at(std::span<const std::uint8_t> row, std::size_t position,
                             bool fixed_width, CellBounds& out) noexcept {
  if (position >= row.size()) return CellRead::TruncatedData;
  const std::uint8_t tag = row[position];
  std::size_t start = position + 1;
  std::size_t size;
  if (fixed_width && is_fixed_cell_tag(tag)) {
    size = fixed_cell_width(tag);
  } else {
    if (row.size() - start < 4) return CellRead::TruncatedData;
    size = base::load_le<std::uint32_t>(row.data() + start);
    start += 4;
  }
  if (row.size() - start < size) return CellRead::TruncatedValue;
  out = CellBounds{start, size, tag, start + size};
  return CellRead::Read;
}

// The message of a cell that could not be read.
inline SqlError cell_read_error(CellRead read) {
  return SqlError::invalid_value(read == CellRead::TruncatedValue ? "truncated column value"
                                                                  : "truncated column data");
}

// The cell whose tag byte is at `position`.
inline SqlResult<CellBounds> read_cell_bounds(std::span<const std::uint8_t> row,
                                              std::size_t position, bool fixed_width) {
  CellBounds bounds;
  const CellRead read = read_cell_at(row, position, fixed_width, bounds);
  if (read != CellRead::Read) return std::unexpected(cell_read_error(read));
  return bounds;
}

// An owned value from a cell tag and its payload (every kind).
SqlResult<Value> decode_any_cell_value(std::uint8_t tag, std::span<const std::uint8_t> payload);

// Whether decode_any_cell_value gives a value for the cell: answered on the bytes for
// the kinds whose payload is kept as it is (text checked for UTF-8), by decoding for
// arrays and vectors.
bool cell_decodes(std::uint8_t tag, std::span<const std::uint8_t> payload);

// The fixed-width scalar cells of their right width and inline-sized ASCII TEXT cells,
// the kinds decoded in line, into `out`: false (out untouched) for every other cell.
[[gnu::always_inline]] inline bool decode_inline_cell(std::uint8_t tag,
                                                      std::span<const std::uint8_t> payload,
                                                      Value& out) noexcept {
  const std::uint8_t* p = payload.data();
  switch (tag) {
    case cell_tag::kInteger:
      if (payload.size() != 8) return false;
      out = Value::integer(base::load_le<std::int64_t>(p));
      return true;
    case cell_tag::kReal:
      if (payload.size() != 8) return false;
      out = Value::real(std::bit_cast<double>(base::load_le<std::uint64_t>(p)));
      return true;
    case cell_tag::kTimestamp:
      if (payload.size() != 8) return false;
      out = Value::timestamp(base::load_le<std::int64_t>(p));
      return true;
    case cell_tag::kTime:
      if (payload.size() != 8) return false;
      out = Value::time(base::load_le<std::int64_t>(p));
      return true;
    case cell_tag::kDate:
      if (payload.size() != 4) return false;
      out = Value::date(base::load_le<std::int32_t>(p));
      return true;
    case cell_tag::kBoolean:
      if (payload.size() != 1) return false;
      out = Value::boolean(p[0] != 0);
      return true;
    case cell_tag::kText: {
      if (payload.size() > Value::kInlineCapacity) return false;
      // ASCII when no byte has its high bit set: eight bytes at a time, then the rest.
      std::uint64_t high = 0;
      std::size_t i = 0;
      for (; i + 8 <= payload.size(); i += 8) high |= base::load_le<std::uint64_t>(p + i);
      for (; i < payload.size(); ++i) high |= p[i];
      if ((high & 0x8080808080808080ull) != 0) return false;
      out = Value::text(std::string_view(reinterpret_cast<const char*>(p), payload.size()));
      return true;
    }
    default:
      return false;
  }
}

// decode_any_cell_value, with the kinds of decode_inline_cell decoded in line.
inline SqlResult<Value> decode_cell_value(std::uint8_t tag, std::span<const std::uint8_t> payload) {
  if (Value out; decode_inline_cell(tag, payload, out)) return out;
  return decode_any_cell_value(tag, payload);
}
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

// The bounds of physical column `index` when the row holds a cell there and every
// cell before it is well formed; none for a NULL, a column past the stored count or
// any malformed byte, where the checked readers above tell what is wrong.
// Inline: a scan filter calls it per entry.
inline std::optional<CellBounds> find_cell(std::span<const std::uint8_t> row,
                                           std::size_t index) noexcept {
  if (row.size() < 2) return std::nullopt;
  const auto header = base::load_le<std::uint16_t>(row.data());
  const std::size_t count = header & 0x7FFF;
  const bool fixed_width = (header & kFixedWidthFlag) != 0;
  const std::uint8_t* nulls = row.data() + 2;
  std::size_t at = 2 + (count + 7) / 8;
  if (row.size() < at || index >= count) return std::nullopt;
  for (std::size_t column = 0;; ++column) {
    if ((nulls[column / 8] >> (column % 8)) & 1) {
      if (column == index) return std::nullopt;
      continue;
    }
    CellBounds cell;
    if (read_cell_at(row, at, fixed_width, cell) != CellRead::Read) return std::nullopt;
    if (column == index) return cell;
    at = cell.next;
  }
}

// One value per position (NULL where the row has none).
SqlResult<std::vector<Value>> decode_columns(std::span<const std::uint8_t> row,
                                             std::span<const std::size_t> positions);

}  // namespace keldorn::sql
