// Row encoding: the stored value of a table entry, holding the non-key columns.
// Layout: u16 header (column count in bits 0-14, fixed-width flag in bit 15), a null
// bitmap of ceil(n/8) bytes (set bit = NULL, least significant bit first), then one
// cell per non-NULL column: a cell tag and its payload, little-endian. Writers always
// produce the fixed-width layout. Errors are InvalidValue; a message ending
// "(internal error)" marks a caller's broken precondition.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

using ByteBuffer = std::vector<std::uint8_t>;

// A whole row into `out` (cleared first). More than 32767 values are refused.
SqlResult<void> encode_row(std::span<const Value> values, ByteBuffer& out);

// Appends one non-NULL value's cell in the fixed-width layout.
SqlResult<void> encode_cell(const Value& v, ByteBuffer& out);

// Payload size of a cell holding `v`: the byte length of the byte kinds, the array
// payload size, 4 x count + 2 for a vector; the fixed width for fixed kinds.
std::uint64_t variable_cell_payload_size(const Value& v);

// The payload of `v` (no tag, no length) into `out`, which must be exactly the size
// variable_cell_payload_size gives.
SqlResult<void> write_cell_payload(const Value& v, std::span<std::uint8_t> out);

// An array payload (u32 count, then per element 0xFF for NULL or 0x00, cell tag and
// payload) into `out`, which must be exactly the computed size.
SqlResult<void> write_array_payload(std::span<const Value> elements, std::span<std::uint8_t> out);

}  // namespace keldorn::sql
