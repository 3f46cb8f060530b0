// A stable sort of row positions by a three-way comparator that need not be a strict
// weak ordering (the SQL orders are not: NaN equals every number). Bottom-up merging
// takes the left run on ties, so equal rows keep their order and no comparator can
// drive it out of bounds. The flag is read every 256 comparisons.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

using PositionOrder = std::function<std::weak_ordering(std::size_t, std::size_t)>;

SqlResult<std::vector<std::size_t>> stable_sorted_positions(std::size_t count,
                                                            const PositionOrder& order,
                                                            const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
