// Changing one column of an encoded row without decoding the others: replacing a
// column into a fresh buffer, or overwriting a cell of the same payload size in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

// `out` (cleared first) becomes `row` with physical column `index` set to `value`
// (NULL allowed), in the fixed-width layout. An index at or beyond the stored count
// widens the row, the added columns NULL. On failure `out` is to be discarded; `row`
// is never changed.
SqlResult<void> set_encoded_column(std::span<const std::uint8_t> row, std::size_t index,
                                   const Value& value, std::vector<std::uint8_t>& out);

// Overwrites the cell whose tag is at `position` when `value` fits its payload
// exactly; false (row unchanged) when it does not or the value is NULL.
SqlResult<bool> overwrite_cell_at(std::span<std::uint8_t> row, std::size_t position,
                                  bool fixed_width, const Value& value);

// The same for a cell whose bounds the caller already holds.
SqlResult<bool> overwrite_cell_payload(std::span<std::uint8_t> row, std::size_t tag_position,
                                       std::size_t payload_start, std::size_t payload_end,
                                       bool fixed_width, const Value& value);

}  // namespace keldorn::sql
