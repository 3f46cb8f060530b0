#include "keldorn-sql/executor/ann_topk/build_ann_from_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/key_encoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-vector/ann_index.h"

namespace keldorn::sql {

namespace {

constexpr std::size_t kValuesPerPoll = 128;

// Where a filter column's value comes from: the integer key, or a stored cell.
struct RowKeySource {};
struct CellSource {
  std::size_t slot = 0;  // index into the decoded cells
};
using FilterSource = std::variant<RowKeySource, CellSource>;

std::optional<std::size_t> physical_slot(const TableSchema& table, std::size_t column) {
  for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
    if (table.value_columns[i] == column) return table.physical_positions[i];
  }
  return std::nullopt;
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
  const auto vector_slot = is_key_column(table, descriptor.vector_column)
                               ? std::nullopt
                               : physical_slot(table, descriptor.vector_column);
  if (!vector_slot) {
    return std::unexpected(SqlError::invalid_value("vector column must be non-PK for ANN build"));
  }
  // Cells decoded per row: the vector first, then the stored filter columns.
  std::vector<std::size_t> cells = {*vector_slot};
  std::vector<FilterSource> sources;
  for (std::uint16_t column : descriptor.filter_columns) {
    if (is_key_column(table, column)) {
      sources.emplace_back(RowKeySource{});
      continue;
    }
    const auto slot = physical_slot(table, column);
    if (!slot)
      return std::unexpected(SqlError::invalid_value("ANN filter column not found in row"));
    sources.emplace_back(CellSource{cells.size()});
    cells.push_back(*slot);
  }
  // decode_columns reads ascending slots; `at` finds each wanted cell among them.
  std::vector<std::size_t> slots = cells;
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  std::vector<std::size_t> at(cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    at[i] = static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), cells[i]) -
                                     slots.begin());
  }
  const std::vector<std::uint8_t> collations = filter_collations(table, descriptor);
  auto entry = std::make_shared<vector::AnnCacheEntry>();
  entry->dictionaries.resize(sources.size());
  std::vector<vector::AnnRow> rows;
  std::vector<std::uint64_t> null_rows;
  std::size_t copied = 0;
  ByteBuffer key_bytes;
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> value) -> SqlResult<bool> {
    auto decoded = decode_columns(value, slots);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const Value& vector = (*decoded)[at[0]];
    if (!vector.is_null() && vector.tag() != ValueTag::Vector) {
      return std::unexpected(SqlError::invalid_value("ANN column produced non-vector value"));
    }
    std::vector<Value> filter_values;
    for (const FilterSource& source : sources) {
      if (std::holds_alternative<RowKeySource>(source)) {
        auto id = integer_key(key);
        if (!id) return std::unexpected(std::move(id.error()));
        filter_values.push_back(Value::integer(*id));
      } else {
        filter_values.push_back((*decoded)[at[std::get<CellSource>(source).slot]]);
      }
    }
    auto id = integer_key(key);
    if (!id) return std::unexpected(std::move(id.error()));
    const auto row_id = static_cast<std::uint64_t>(*id);
    if (vector.is_null()) {
      null_rows.push_back(row_id);
      return true;
    }
    vector::AnnRow row;
    row.row_id = row_id;
    for (std::size_t a = 0; a < filter_values.size(); ++a) {
      key_bytes.clear();
      encode_key_value_collated(filter_values[a], static_cast<Collation>(collations[a]), key_bytes);
      auto& dictionary = entry->dictionaries[a];
      std::string bytes(key_bytes.begin(), key_bytes.end());
      const auto code = static_cast<std::uint32_t>(dictionary.size());
      row.attrs.push_back(dictionary.try_emplace(std::move(bytes), code).first->second);
    }
    const auto values = vector.as_vector();
    row.vector.reserve(values.size());
    for (float v : values) {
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
  if (rows.empty()) return std::nullopt;
  auto index =
      vector::build_ann_index(std::move(rows), sources.size(), descriptor.metric, descriptor.dim);
  if (!index) {
    return std::unexpected(
        SqlError::invalid_value(fmt::format("ANN build failed: {}", index.error().display())));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  // The tail scan meets the NULL rows above the covered keys again, and runs only while
  // the covered bound is not negative; with a negative bound every NULL row stays here.
  const auto bound = static_cast<std::int64_t>(index->max_row_id);
  if (bound >= 0) {
    std::erase_if(null_rows,
                  [&](std::uint64_t id) { return static_cast<std::int64_t>(id) > bound; });
  }
  entry->zero_rows = vector::zero_vector_rows(*index);
  entry->index = std::make_shared<const vector::AnnIndex>(std::move(*index));
  entry->identity = vector::ann_identity(descriptor, collations);
  entry->built_at = built_at;
  entry->null_rows = std::move(null_rows);
  return std::shared_ptr<const vector::AnnCacheEntry>(std::move(entry));
}

}  // namespace keldorn::sql
