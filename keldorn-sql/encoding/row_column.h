// One physical column of an encoded row, read where it lies: the cell's tag and a
// borrowed view of its payload, NULL for a set bit, or absent when the row was stored
// with fewer columns (written before the column was added, so its DEFAULT stands in).
// Only the cells before it are stepped over; nothing is allocated until the view is
// made a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct CellView {
  enum class Kind : std::uint8_t { Stored, Null, Absent };
  Kind kind = Kind::Null;
  std::uint8_t tag = 0;
  std::span<const std::uint8_t> payload;  // valid while the row bytes are
};

// The column at `position`; a malformed header or cell before it is InvalidValue.
SqlResult<CellView> decode_row_column(std::span<const std::uint8_t> row, std::size_t position);

// The view as an owned value: NULL for a NULL or absent column.
SqlResult<Value> materialize_value(const CellView& cell);

// The number of floats a VECTOR cell's payload holds: its count field, whose largest
// value stands for as many as the payload holds. A payload too short for them is
// InvalidValue.
SqlResult<std::size_t> vector_payload_count(std::span<const std::uint8_t> payload);

// The floats of a VECTOR cell's payload into `out`, with no value made of them.
SqlResult<void> read_vector_payload(std::span<const std::uint8_t> payload, std::vector<float>& out);

}  // namespace keldorn::sql
