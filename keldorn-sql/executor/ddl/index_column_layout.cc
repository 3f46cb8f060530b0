/*
 * Works out once where each wanted column sits in a stored entry, then uses that plan to decode
 * many entries. Building splits the columns into key targets and slot targets, both sorted so that
 * decoding can move forward through the key and the row. A layout marked as whole-row holds no
 * targets and hands the work to the full row decoder. Subtracting one layout from another gives
 * the columns a second step still has to decode into the same buffer.
 */
#include "keldorn-sql/executor/ddl/index_column_layout.h"

#include <algorithm>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/encoding/table_row_decoder.h"
#include "keldorn-sql/relation/column_values.h"

namespace keldorn::sql {

namespace {

std::unexpected<SqlError> internal(std::string_view message) {
  return std::unexpected(SqlError::invalid_value(fmt::format("{} (internal error)", message)));
}

}  // namespace

SqlResult<IndexColumnLayout> IndexColumnLayout::build(const TableSchema& schema,
                                                      std::vector<std::uint16_t> columns) {
  // The sorted, duplicate-free order is also what the set difference in without() relies on. For
  // example, 4, 1, 4 becomes 1, 4.
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  bool whole_row = false;
  for (std::uint16_t column : columns) {
    if (column >= schema.columns.size()) return internal("index layout column past the schema");
    whole_row = whole_row || schema.columns[column].is_virtual();
  }
  return from_columns(schema, std::move(columns), whole_row);
}

IndexColumnLayout IndexColumnLayout::from_columns(const TableSchema& schema,
                                                  std::vector<std::uint16_t> columns,
                                                  bool whole_row) {
  IndexColumnLayout layout;
  layout.columns_ = std::move(columns);
  layout.whole_row_ = whole_row;
  if (whole_row) return layout;
  for (std::uint16_t column : layout.columns_) {
    // Key columns are looked for first, so a column found in the key is never read from the row.
    // With key columns 3, 0, logical column 0 gets key index 1.
    auto in_key = std::find(schema.key_columns.begin(), schema.key_columns.end(), column);
    if (in_key != schema.key_columns.end()) {
      layout.key_targets_.push_back(
          {static_cast<std::size_t>(in_key - schema.key_columns.begin()), column});
      continue;
    }
    auto in_slots = std::find(schema.value_columns.begin(), schema.value_columns.end(), column);
    // A column in neither list gets no target, and decode leaves it NULL.
    if (in_slots == schema.value_columns.end()) continue;
    // physical_positions runs parallel to value_columns: if value_columns is 1, 2 and
    // physical_positions is 0, 5, logical column 2 is read from slot 5.
    layout.slot_targets_.push_back(
        {schema.physical_positions[in_slots - schema.value_columns.begin()], column});
  }
  // The key can only be read front to back, and decode matches its targets in one pass, which
  // needs this order.
  std::sort(layout.key_targets_.begin(), layout.key_targets_.end(),
            [](const KeyTarget& a, const KeyTarget& b) { return a.key_index < b.key_index; });
  std::sort(layout.slot_targets_.begin(), layout.slot_targets_.end(),
            [](const SlotTarget& a, const SlotTarget& b) { return a.physical < b.physical; });
  // Two parallel lists for the column decoder: the slot at physical_positions_[i] goes to the
  // logical position slots_[i].
  for (const SlotTarget& target : layout.slot_targets_) {
    layout.physical_positions_.push_back(target.physical);
    layout.slots_.push_back(target.column);
  }
  return layout;
}

IndexColumnLayout IndexColumnLayout::without(const TableSchema& schema,
                                             const IndexColumnLayout& other) const {
  if (other.whole_row_) return from_columns(schema, {}, false);
  std::vector<std::uint16_t> left;
  std::set_difference(columns_.begin(), columns_.end(), other.columns_.begin(),
                      other.columns_.end(), std::back_inserter(left));
  // Decided again for the remainder: if the other layout already covers the VIRTUAL columns, what
  // is left can go back to reading single columns.
  bool whole_row = std::any_of(left.begin(), left.end(), [&](std::uint16_t column) {
    return schema.columns[column].is_virtual();
  });
  return from_columns(schema, std::move(left), whole_row);
}

SqlResult<void> IndexColumnLayout::decode(const TableSchema& schema,
                                          std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> row,
                                          std::vector<Value>& values,
                                          const RowContext& context) const {
  if (whole_row_) return decode_row_into(schema, key, row, values, context);
  if (values.size() != schema.columns.size()) values.assign(schema.columns.size(), Value());
  // Clears what an earlier row left in these columns; the others keep their values, which may come
  // from another layout.
  for (std::uint16_t column : columns_) values[column] = Value();
  if (!key_targets_.empty()) {
    std::size_t at = 0;
    std::size_t next = 0;
    // A key value's end is known only after decoding it, so values ahead of a wanted one are
    // decoded and thrown away. With only key index 2 wanted, indexes 0 and 1 just advance the
    // offset. The loop ends at the last target, so next stays in range whenever it is read.
    for (std::size_t index = 0; index <= key_targets_.back().key_index; ++index) {
      auto decoded = decode_key_value(key.subspan(at));
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      at += decoded->consumed;
      if (key_targets_[next].key_index != index) continue;
      values[key_targets_[next].column] = std::move(decoded->value);
      ++next;
    }
  }
  if (slot_targets_.empty()) return {};
  auto header = read_row_header(row);
  if (!header) return std::unexpected(std::move(header.error()));
  if (auto ok = decode_columns_into(row, physical_positions_, slots_, values); !ok) return ok;
  // Rows written before a column was added hold fewer slots: the column's DEFAULT.
  for (const SlotTarget& target : slot_targets_) {
    // Slots count from zero: a row with 3 slots holds 0 to 2, so a target at slot 3 takes the
    // DEFAULT.
    if (target.physical < header->column_count) continue;
    const ColumnSchema& column = schema.columns[target.column];
    if (!column.default_expr) continue;
    auto value = eval_column_default(
        *column.default_expr,
        ColumnTarget{column.data_type, column.nullable, column.name, schema.strict}, context);
    if (!value) return std::unexpected(std::move(value.error()));
    values[target.column] = std::move(*value);
  }
  return {};
}

}  // namespace keldorn::sql
