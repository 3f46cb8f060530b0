// The shape of joined rows. Without a projection a joined row is the left values, then
// the right values. A projection (built by needed_column_set from the joined-layout
// positions a statement needs) picks output columns from either side; its left prefix
// counts the leading left picks, `ordered` says the left picks ascend and the rest come
// from the right (the left row can become the output in place), `distinct` that no
// position is picked twice (values may be moved out of a row used for the last time).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct JoinPick {
  std::size_t index = 0;  // inside the left or the right row
  bool from_right = false;
  bool operator==(const JoinPick&) const = default;
};

struct JoinProjection {
  std::vector<JoinPick> picks;
  std::size_t left_count = 0;
  bool ordered = false;
  bool distinct = false;
  bool operator==(const JoinProjection&) const = default;
};

// `positions` ascend; a position below `left_width` is a left column.
JoinProjection needed_column_set(std::span<const std::size_t> positions, std::size_t left_width);

// A joined row from clones of both rows; a null `right` gives right_width NULLs (a null
// `left` left_width NULLs).
Row project_join_row(const Row* left, const Row* right, std::size_t left_width,
                     std::size_t right_width, const JoinProjection* projection);

// The same, using the left row up: it becomes the output (extended or projected).
Row project_join_row_consuming_left(Row&& left, const Row* right, std::size_t right_width,
                                    const JoinProjection* projection);

// The same for a matched row whose right values lie in place (right_width of them).
Row project_join_row_consuming_left(Row&& left, std::span<const Value> right,
                                    const JoinProjection* projection);

}  // namespace keldorn::sql
