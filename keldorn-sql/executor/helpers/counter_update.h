// INTEGER counters moved by constants ("n = n + 1", "n = n - 2") on a stored row's
// encoded bytes, without decoding the rest of the row: each counter's cell is
// rewritten where it lies when its size stays, and re-laid out otherwise. A NULL
// counter stays NULL (refused after the others when its column is NOT NULL); an
// INTEGER counter that overflows fails with "integer overflow"; a stored value of
// another kind is computed as the general evaluator does and coerced to the column.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/conflict_plan.h"
#include "keldorn-sql/relation/expression_evaluator.h"

namespace keldorn::sql {

// The counters applied to `row`, stored under `key`; a row stored before later ADD
// COLUMNs is first completed with their DEFAULTs. On failure `row` is to be discarded.
SqlResult<void> apply_counter_assignments(const TableSchema& table,
                                          std::span<const std::uint8_t> key,
                                          std::span<const CounterAssignment> counters,
                                          const RowContext& context,
                                          std::vector<std::uint8_t>& row);

}  // namespace keldorn::sql
