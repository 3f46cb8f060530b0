/*
 * Reads one sort value from whichever place the plan names: a cell of the row, a lone integer key,
 * or one component of a longer key. key_position is therefore a cell position for KeySource::Row
 * and a key component index otherwise.
 */
#include "keldorn-sql/executor/topk/decode_topk_key.h"

#include <fmt/format.h>

#include "keldorn-sql/encoding/key_decoder.h"
#include "keldorn-sql/encoding/row_column.h"
#include "keldorn-sql/encoding/row_decoder.h"
#include "keldorn-sql/relation/column_values.h"

namespace keldorn::sql {

namespace {

constexpr std::uint8_t kIntegerKeyTag = 4;

SqlError internal(std::string_view what) {
  return SqlError::plan(fmt::format("{} (internal error)", what));
}

}  // namespace

SqlResult<Value> decode_topk_key(const TopKPlan& plan, const TableSchema& table,
                                 std::span<const std::uint8_t> key_bytes,
                                 std::span<const std::uint8_t> value_bytes,
                                 const RowContext& context) {
  // Checked before anything is read, because the absent-cell branch indexes table.columns with it.
  if (plan.column >= table.columns.size())
    return std::unexpected(internal("top-k column past the schema"));
  if (plan.key_source == KeySource::Row) {
    // Read in place: the cells before the key are stepped over, nothing is allocated.
    auto cell = decode_row_column(value_bytes, plan.key_position);
    if (!cell) return std::unexpected(std::move(cell.error()));
    if (cell->kind == CellView::Kind::Absent) {
      const ColumnSchema& column = table.columns[plan.column];
      // The default is evaluated again on each read of such a row, which is why plan_topk declines
      // a column whose default is volatile.
      if (!column.default_expr) return Value::null();
      return eval_column_default(
          *column.default_expr,
          ColumnTarget{column.data_type, column.nullable, column.name, table.strict}, context);
    }
    return materialize_value(*cell);
  }
  if (plan.integer_key && plan.key_position == 0) {
    // The empty test must come first, as key_bytes[0] needs at least one byte.
    if (key_bytes.empty() || key_bytes[0] != kIntegerKeyTag) {
      return std::unexpected(SqlError::invalid_value("not an integer key"));
    }
    auto decoded = decode_int_key(key_bytes.subspan(1));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return Value::integer(decoded->value);
  }
  if (plan.key_position >= plan.key_column_count) {
    return std::unexpected(internal("top-k key component past the key"));
  }
  auto decoded = decode_key_values(key_bytes, plan.key_column_count);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  // The first test compares the position with the planned column count, this one with the values
  // actually decoded, so the index below stays in range.
  if (plan.key_position >= decoded->values.size()) {
    return std::unexpected(internal("top-k key component past the key"));
  }
  return std::move(decoded->values[plan.key_position]);
}

}  // namespace keldorn::sql
