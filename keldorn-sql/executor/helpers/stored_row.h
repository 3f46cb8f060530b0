// A full row (one value per column, in column order) as the table stores it: the
// primary key in key encoding and the non-key columns in their physical slots, with
// NULL in dropped slots and in VIRTUAL columns' slots. Both are checked against their
// limits here, so every write path refuses an oversized row the same way. A JSONB value
// the caller bound unchecked is checked here and stored settled (jsonb_settle.h), so
// every stored JSONB cell reads back known well formed: the pages that hold it are
// authenticated and large values digest-checked, so the bytes read are bytes written
// here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

inline constexpr std::uint64_t kMaxKeyBytes = 2048;
inline constexpr std::uint64_t kMaxRowBytes = std::uint64_t{1} << 30;

// The primary-key values of the row, in key order.
std::vector<Value> primary_key_values(const TableSchema& table, std::span<const Value> row);

// The key bytes into `out` (cleared first); KeyTooLarge past 2048 bytes.
SqlResult<void> encode_primary_key(std::span<const Value> key_values,
                                   std::vector<std::uint8_t>& out);

// The stored bytes into `out` (cleared first); RowTooLarge past 2^30 bytes, and a JSONB
// value the check refuses gives the decoder's error.
SqlResult<void> encode_stored_row(const TableSchema& table, std::span<const Value> row,
                                  std::vector<std::uint8_t>& out);

}  // namespace keldorn::sql
