/*
 * Indexes the OLD and NEW columns by name on construction and keeps the row spans as plain views,
 * so the row values stay owned by the caller.
 */
#include "keldorn-sql/eval/trigger_row_frame.h"

namespace keldorn::sql {

TriggerRowFrame::TriggerRowFrame(std::span<const ColumnSchema> old_columns,
                                 std::span<const ColumnSchema> new_columns,
                                 std::optional<std::span<const Value>> old_row,
                                 std::optional<std::span<const Value>> new_row)
    : old_columns_(build_column_map(old_columns)),
      new_columns_(build_column_map(new_columns)),
      old_row_(old_row),
      new_row_(new_row) {}

}  // namespace keldorn::sql
