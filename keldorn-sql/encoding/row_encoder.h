// Row encoding: the stored value of a table entry, holding the non-key columns.
// Layout: u16 header (column count in bits 0-14, fixed-width flag in bit 15), a null
// bitmap of ceil(n/8) bytes (set bit = NULL, least significant bit first), then one
// cell per non-NULL column: a cell tag and its payload, little-endian. Writers always
// produce the fixed-width layout. Errors are InvalidValue; a message ending
// "(internal error)" marks a caller's broken precondition.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/bytes.h"
#include "keldorn-sql/encoding/cell_tags.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

using ByteBuffer = std::vector<std::uint8_t>;

// A whole row into `out` (cleared first). More than 32767 values are refused.
SqlResult<void> encode_row(std::span<const Value> values, ByteBuffer& out);

// encode_row over `count` values read through `value_at(i)`, a `const Value*` that is
// null for a NULL column: a caller laying out its own row needs no copy of it.
template <typename ValueAt>
SqlResult<void> encode_row_with(std::size_t count, ValueAt&& value_at, ByteBuffer& out);

// Appends one non-NULL value's cell in the fixed-width layout.
SqlResult<void> encode_cell(const Value& v, ByteBuffer& out);

// The bytes encode_cell appends for the non-NULL value `v`: its tag, the length word of
// a variable kind, and the payload.
std::uint64_t encoded_cell_size(const Value& v);

// The cell encode_cell appends, written into `out`, which must be exactly the size
// encoded_cell_size gives.
SqlResult<void> write_cell(const Value& v, std::span<std::uint8_t> out);

// Payload size of a cell holding `v`: the byte length of the byte kinds, the array
// payload size, 4 x count + 2 for a vector; the fixed width for fixed kinds.
std::uint64_t variable_cell_payload_size(const Value& v);

// The payload of `v` (no tag, no length) into `out`, which must be exactly the size
// variable_cell_payload_size gives.
SqlResult<void> write_cell_payload(const Value& v, std::span<std::uint8_t> out);

// An array payload (u32 count, then per element 0xFF for NULL or 0x00, cell tag and
// payload) into `out`, which must be exactly the computed size.
SqlResult<void> write_array_payload(std::span<const Value> elements, std::span<std::uint8_t> out);

// "encoded row exceeds 32767 physical columns"
SqlResult<void> refuse_row_width();

inline constexpr std::uint64_t kLargestReservedRow = std::uint64_t{1} << 30;
// Rows of at most this many columns are sized without an allocation.
inline constexpr std::size_t kSizedRowColumns = 64;

// The cells most rows hold, sized and written without a call: an INTEGER, TIMESTAMP or
// REAL is its tag and eight little-endian bytes.
inline bool is_eight_byte_cell(const Value& v) {
  return v.tag() == ValueTag::Integer || v.tag() == ValueTag::Timestamp ||
         v.tag() == ValueTag::Real;
}

inline void write_eight_byte_cell(const Value& v, std::uint8_t* out) {
  out[0] = cell_tag_of(v.tag());
  base::store_le(out + 1, v.tag() == ValueTag::Real ? std::bit_cast<std::uint64_t>(v.as_real())
                                                    : static_cast<std::uint64_t>(v.as_integer()));
}

template <typename ValueAt>
SqlResult<void> encode_row_with(std::size_t count, ValueAt&& value_at, ByteBuffer& out) {
  if (count > kMaxRowColumns) return refuse_row_width();
  out.clear();
  const auto n = static_cast<std::uint16_t>(count);
  const auto word = static_cast<std::uint16_t>(n | kFixedWidthFlag);
  const std::size_t bitmap = 2;
  // The row's exact size is taken first: its cells are then written in place, with no
  // growth per cell, and a buffer kept between rows is no larger than the largest row it
  // held. The sizing pass keeps each column's value and cell size, so the writing pass
  // neither asks for a value nor sizes a cell again. A row past any storable size is left
  // to grow as it goes and be refused by its caller.
  struct SizedCell {
    const Value* value;
    std::uint64_t size;
  };
  std::array<SizedCell, kSizedRowColumns> on_stack;
  std::vector<SizedCell> on_heap;
  SizedCell* cells = on_stack.data();
  if (count > kSizedRowColumns) {
    on_heap.resize(count);
    cells = on_heap.data();
  }
  const std::size_t cells_at = bitmap + (count + 7) / 8;
  std::uint64_t size = cells_at;
  for (std::size_t i = 0; i < count; ++i) {
    const Value* v = value_at(i);
    if (v != nullptr && v->is_null()) v = nullptr;
    cells[i] = {v, v == nullptr ? 0 : is_eight_byte_cell(*v) ? 9 : encoded_cell_size(*v)};
    size += cells[i].size;
  }
  if (size <= kLargestReservedRow) {
    out.resize(static_cast<std::size_t>(size), 0);
    out[0] = static_cast<std::uint8_t>(word);
    out[1] = static_cast<std::uint8_t>(word >> 8);
    std::size_t at = cells_at;
    for (std::size_t i = 0; i < count; ++i) {
      if (cells[i].value == nullptr) {
        out[bitmap + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
        continue;
      }
      const Value& v = *cells[i].value;
      const auto cell = static_cast<std::size_t>(cells[i].size);
      if (is_eight_byte_cell(v)) {
        write_eight_byte_cell(v, out.data() + at);
      } else if (auto ok = write_cell(v, std::span(out).subspan(at, cell)); !ok) {
        return ok;
      }
      at += cell;
    }
    return {};
  }
  out.resize(bitmap + (count + 7) / 8, 0);
  out[0] = static_cast<std::uint8_t>(word);
  out[1] = static_cast<std::uint8_t>(word >> 8);
  for (std::size_t i = 0; i < count; ++i) {
    const Value* v = value_at(i);
    if (v == nullptr || v->is_null()) {
      out[bitmap + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      continue;
    }
    if (auto ok = encode_cell(*v, out); !ok) return ok;
  }
  return {};
}

}  // namespace keldorn::sql
