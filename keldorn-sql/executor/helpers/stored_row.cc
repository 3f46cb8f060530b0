/*
 * Turns a full row into the key bytes and the row bytes a table stores. Both encoders fill the
 * caller's buffer and compare its size with the limit only afterwards, so after a too-large error
 * the buffer still holds the oversized bytes. The row path settles JSONB values first, then
 * encodes slot by slot, looking up the logical column behind each physical slot.
 */
#include "keldorn-sql/executor/helpers/stored_row.h"

#include <optional>
#include <utility>

#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_encoder.h"
#include "keldorn-sql/json/jsonb_settle.h"

namespace keldorn::sql {

std::vector<Value> primary_key_values(const TableSchema& table, std::span<const Value> row) {
  std::vector<Value> key;
  key.reserve(table.primary_key.size());
  for (std::uint16_t position : table.primary_key) key.push_back(row[position]);
  return key;
}

SqlResult<void> encode_primary_key(std::span<const Value> key_values,
                                   std::vector<std::uint8_t>& out) {
  out.clear();
  for (const Value& value : key_values) encode_key_value(value, out);
  // The limit is inclusive: 2048 bytes pass, 2049 fail.
  if (out.size() > kMaxKeyBytes) {
    return std::unexpected(SqlError::key_too_large(out.size(), kMaxKeyBytes));
  }
  return {};
}

namespace {

// The row's unchecked JSONB values settled: a copy of the row when one had to be
// written anew, else nothing.
SqlResult<std::optional<std::vector<Value>>> settled_row(std::span<const Value> row) {
  std::optional<std::vector<Value>> replaced;
  CancellationPoll poll;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Only a JSONB value, or an array that may hold one, is ever settled.
    const ValueTag tag = row[i].tag();
    if (tag != ValueTag::Jsonb && tag != ValueTag::Array) continue;
    if (!needs_jsonb_settling(row[i])) continue;
    auto settled = settle_jsonb(row[i], poll);
    if (!settled) return std::unexpected(std::move(settled.error()));
    if (!*settled) continue;
    // The copy is made at the first value that changes and takes the later ones too, so a row with
    // nothing to rewrite is not copied.
    if (!replaced) replaced.emplace(row.begin(), row.end());
    (*replaced)[i] = std::move(**settled);
  }
  return replaced;
}

}  // namespace

SqlResult<void> encode_stored_row(const TableSchema& table, std::span<const Value> row,
                                  std::vector<std::uint8_t>& out) {
  auto settled = settled_row(row);
  if (!settled) return std::unexpected(std::move(settled.error()));
  // The span now views the copy inside settled, which must live until encoding ends.
  if (*settled) row = **settled;
  auto stored_value = [&](std::size_t slot) -> const Value* {
    // A dropped slot has no logical column, so it is tested before table.columns is indexed.
    std::size_t logical = table.physical_to_logical[slot];
    if (logical == kDroppedSlot || table.columns[logical].is_virtual()) return nullptr;
    return &row[logical];
  };
  if (auto encoded = encode_row_with(table.physical_column_count(), stored_value, out); !encoded) {
    return encoded;
  }
  if (out.size() > kMaxRowBytes) {
    return std::unexpected(SqlError::row_too_large(out.size(), kMaxRowBytes));
  }
  return {};
}

}  // namespace keldorn::sql
