// SELECT DISTINCT over plain columns of one table, read in one primary-key-order walk
// of the table on a read snapshot: each entry is projected onto the requested columns
// straight from its key and row bytes (a column stored before it existed reads its
// default) and kept only when the DISTINCT set has not met its projection, so the rows
// come out in the order of their first occurrence. The walk's own failures are
// returned; a projection failure ends the walk and waits in the state's error slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct FromKey {
  std::size_t index = 0;  // among the decoded primary-key components
};

struct FromRow {
  std::size_t position = 0;  // physical position in the encoded row
  Value missing;             // read by rows stored before the column existed
};

using ProjectedColumn = std::variant<FromKey, FromRow>;

// One entry per select item, in select-list order.
using DistinctColumnPlan = std::vector<ProjectedColumn>;

struct DistinctProjection {
  DistinctColumnPlan columns;
  std::size_t key_column_count = 0;
  DistinctSet seen;
  std::vector<Row> rows;
  std::optional<SqlError> error;
};

// The value of `column` for one entry; `key_values` holds the entry's decoded key once
// a FromKey column has needed it.
SqlResult<Value> next_projected_value(const ProjectedColumn& column, std::size_t key_column_count,
                                      std::span<const std::uint8_t> key,
                                      std::span<const std::uint8_t> row,
                                      std::optional<std::vector<Value>>& key_values);

// False when a failure was stored in the state.
bool distinct_projection_row(DistinctProjection& state, std::span<const std::uint8_t> key,
                             std::span<const std::uint8_t> row);

SqlResult<void> ordered_leaf_walk(const TableReader& from, std::string_view table,
                                  DistinctProjection& state);

}  // namespace keldorn::sql
