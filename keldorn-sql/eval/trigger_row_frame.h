// The OLD and NEW rows of a running trigger body with their column layouts, as the
// thread's trigger row frame holds them for NEW.x and OLD.x references. The name
// indexes are built once, when the frame is made, not at each reference.
#pragma once

#include <optional>
#include <span>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

class TriggerRowFrame {
 public:
  // The spans must outlive the frame; an absent row reads as NULL.
  TriggerRowFrame(std::span<const ColumnSchema> old_columns,
                  std::span<const ColumnSchema> new_columns,
                  std::optional<std::span<const Value>> old_row,
                  std::optional<std::span<const Value>> new_row);

  const ColumnMap& old_columns() const { return old_columns_; }
  const ColumnMap& new_columns() const { return new_columns_; }
  std::optional<std::span<const Value>> old_row() const { return old_row_; }
  std::optional<std::span<const Value>> new_row() const { return new_row_; }

 private:
  ColumnMap old_columns_;
  ColumnMap new_columns_;
  std::optional<std::span<const Value>> old_row_;
  std::optional<std::span<const Value>> new_row_;
};

}  // namespace keldorn::sql
