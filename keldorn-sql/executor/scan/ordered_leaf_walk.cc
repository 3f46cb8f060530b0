/*
 * Projects each entry of a table walk onto the selected columns and keeps the first row of each
 * distinct projection. ordered_leaf_walk feeds entries to distinct_projection_row, which builds a
 * row through next_projected_value and offers it to the set in the shared state. After a
 * successful return the caller must still check state.error, because a projection failure only
 * stops the walk.
 */
#include "keldorn-sql/executor/scan/ordered_leaf_walk.h"

#include <utility>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_column.h"

namespace keldorn::sql {

SqlResult<Value> next_projected_value(const ProjectedColumn& column, std::size_t key_column_count,
                                      std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> row,
                                      std::optional<std::vector<Value>>& key_values) {
  // Row columns are decoded one at a time and never touch the key, so a projection without key
  // columns doesn't pay for decoding it.
  if (const auto* from_row = std::get_if<FromRow>(&column)) {
    auto cell = decode_row_column(row, from_row->position);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (cell->kind == CellView::Kind::Absent) return from_row->missing;
    return materialize_value(*cell);
  }
  const std::size_t index = std::get<FromKey>(column).index;
  // The first key column decodes the whole key and later ones of the same entry reuse it.
  if (!key_values) {
    auto decoded = decode_key_values(key, key_column_count);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    key_values = std::move(decoded->values);
  }
  if (index >= key_values->size()) {
    return std::unexpected(SqlError::invalid_value("key component past the stored key"));
  }
  // Returns a copy, since the select list may name the same key component again.
  return (*key_values)[index];
}

bool distinct_projection_row(DistinctProjection& state, std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> row) {
  Row values;
  values.reserve(state.columns.size() < 4 ? 4 : state.columns.size());
  // Lives for one entry only; kept any longer, it would give the next entry this entry's key
  // values.
  std::optional<std::vector<Value>> key_values;
  for (const ProjectedColumn& column : state.columns) {
    auto value = next_projected_value(column, state.key_column_count, key, row, key_values);
    if (!value) {
      state.error = std::move(value.error());
      return false;
    }
    values.push_back(std::move(*value));
  }
  // The set must see the values before they are moved into the result.
  if (state.seen.insert_distinct_row(values)) state.rows.push_back(std::move(values));
  return true;
}

SqlResult<void> ordered_leaf_walk(const TableReader& from, std::string_view table,
                                  DistinctProjection& state) {
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t> row) -> SqlResult<bool> {
    return distinct_projection_row(state, key, row);
  };
  return from.visit_table_rows(table, visit);
}

}  // namespace keldorn::sql
