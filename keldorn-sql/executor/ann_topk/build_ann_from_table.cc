/*
 * Turns one walk over a table into an ANN cache entry. build_ann_from_table first refuses columns
 * it cannot read from a row, then its visitor collects the vectors and the NULL row ids while
 * filling the filter dictionaries, and the collected rows are moved into the index build. A
 * position in descriptor.filter_columns means the same column in the collations, the dictionaries
 * and a row's attrs, so these four must keep one order.
 */
#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/executor/helpers/scan_layout.h"
#include "keldorn-sql/executor/helpers/scan_row_decoder.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-vector/ann_index.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kValuesPerPoll = 128;

bool is_stored_column(const TableSchema& table, std::size_t column) {
  return std::find(table.value_columns.begin(), table.value_columns.end(), column) !=
         table.value_columns.end();
}

bool is_key_column(const TableSchema& table, std::size_t column) {
  return std::find(table.primary_key.begin(), table.primary_key.end(), column) !=
         table.primary_key.end();
}

SqlResult<std::int64_t> integer_key(std::span<const std::uint8_t> key) {
  if (key.empty() || key[0] != key_tag::kInteger) {
    return std::unexpected(SqlError::invalid_value("not an integer key"));
  }
  auto decoded = decode_int_key(key.subspan(1));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return decoded->value;
}

}  // namespace

// The result goes into the entry's identity, and exec_ann_topk computes the identity it expects
// through the same function, so both sides see the same order and codes.
std::vector<std::uint8_t> filter_collations(const TableSchema& table,
                                            const vector::AnnIndexDescriptor& descriptor) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t column : descriptor.filter_columns) {
    out.push_back(static_cast<std::uint8_t>(table.columns[column].collation));
  }
  return out;
}

SqlResult<std::optional<std::shared_ptr<const vector::AnnCacheEntry>>> build_ann_from_table(
    txn::ReadTxn& snapshot, const TableSchema& table, const vector::AnnIndexDescriptor& descriptor,
    std::uint64_t built_at) {
  const buffer::CancelFlag* cancel = snapshot.cancel();
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (is_key_column(table, descriptor.vector_column) ||
      !is_stored_column(table, descriptor.vector_column)) {
    return std::unexpected(SqlError::invalid_value("vector column must be non-PK for ANN build"));
  }
  std::vector<std::size_t> needed = {descriptor.vector_column};
  for (std::uint16_t column : descriptor.filter_columns) {
    if (!is_key_column(table, column) && !is_stored_column(table, column)) {
      return std::unexpected(SqlError::invalid_value("ANN filter column not found in row"));
    }
    needed.push_back(column);
  }
  // The scans' decode program: a row stored before a column was added reads its
  // DEFAULT here as everywhere else, so the index files the values the WHERE sees.
  const ColumnScanLayout layout = build_scan_layout(table, needed);
  const std::vector<std::uint8_t> collations = filter_collations(table, descriptor);
  auto entry = std::make_shared<vector::AnnCacheEntry>();
  entry->dictionaries.resize(descriptor.filter_columns.size());
  std::vector<vector::AnnRow> rows;
  std::vector<std::uint64_t> null_rows;
  std::size_t copied = 0;
  ByteBuffer key_bytes;
  // One buffer reused for the whole walk. The visitor reads from it just the columns listed in
  // needed, for which the layout was built.
  std::vector<Value> values;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> SqlResult<bool> {
    if (auto decoded = decode_scan_row_vec(layout, key, value, values, cancel); !decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    const Value& vector = values[descriptor.vector_column];
    if (!vector.is_null() && vector.tag() != ValueTag::Vector) {
      return std::unexpected(SqlError::invalid_value("ANN column produced non-vector value"));
    }
    auto id = integer_key(key);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto row_id = static_cast<std::uint64_t>(*id);
    // NULL rows leave before the attributes are coded, so a filter value found in them alone gets
    // no dictionary code, and a search for that value alone has no index candidates.
    if (vector.is_null()) {
      null_rows.push_back(row_id);
      return true;
    }
    vector::AnnRow row;
    row.row_id = row_id;
    for (std::size_t a = 0; a < descriptor.filter_columns.size(); ++a) {
      key_bytes.clear();
      encode_key_value_collated(values[descriptor.filter_columns[a]],
                                static_cast<Collation>(collations[a]), key_bytes);
      auto& dictionary = entry->dictionaries[a];
      std::string bytes(key_bytes.begin(), key_bytes.end());
      const auto code = static_cast<std::uint32_t>(dictionary.size());
      // try_emplace keeps an existing code, and the dictionary's size is the next free one: values
      // x, y, x get codes 0, 1, 0.
      row.attrs.push_back(dictionary.try_emplace(std::move(bytes), code).first->second);
    }
    const auto components = vector.as_vector();
    row.vector.reserve(components.size());
    for (float v : components) {
      // The count runs on across rows: with 100 components a row, the second poll falls on
      // component 28 (from 0) of the second row.
      if (copied++ % kValuesPerPoll == 0 && buffer::is_cancelled(cancel)) {
        return std::unexpected(interrupted_error());
      }
      row.vector.push_back(v);
    }
    rows.push_back(std::move(row));
    return true;
  };
  TableReader from(snapshot, cancel);
  if (auto walked = from.visit_table_rows(table.name, visit); !walked) {
    return std::unexpected(std::move(walked.error()));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // NULL rows found by the walk are dropped here too; exec_ann_topk answers through the exact
  // strategy when it gets no entry.
  if (rows.empty()) return std::nullopt;
  auto index = vector::build_ann_index(std::move(rows), descriptor.filter_columns.size(),
                                       descriptor.metric, descriptor.dim);
  if (!index) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("ANN build failed: {}", index.error().display())));
  }
  // build_ann_index is given no cancel flag, so the flag is read shortly before it and again after
  // it.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The tail scan meets the NULL rows above the covered keys again, and runs only while
  // the covered bound is not negative; with a negative bound every NULL row stays here.
  const auto bound = static_cast<std::int64_t>(index->max_row_id);
  // With bound 10, NULL rows 4 and 12 leave 4, since the tail scan lists 12 and it would otherwise
  // be answered twice. With bound -5, NULL rows -2 and 3 both stay. The comparison must be signed:
  // as unsigned ids, negative keys would look larger than the bound.
  if (bound >= 0) {
    std::erase_if(null_rows,
                  [&](std::uint64_t id) { return static_cast<std::int64_t>(id) > bound; });
  }
  // Must come before the next line, which moves the index out.
  entry->zero_rows = vector::zero_vector_rows(*index);
  entry->index = std::make_shared<const vector::AnnIndex>(std::move(*index));
  entry->identity = vector::ann_identity(descriptor, collations);
  entry->built_at = built_at;
  entry->null_rows = std::move(null_rows);
  return std::shared_ptr<const vector::AnnCacheEntry>(std::move(entry));
}

}  // namespace keldorn::sql
