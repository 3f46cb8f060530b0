// ORDER BY over rows held in memory (compound, grouped and stream group-by results):
// the full stable sort, and the first k rows of it. Only 64-bit positions move while
// sorting; rows move once, at the end. Every sort is the engine's own (index_sort.h),
// with or without a cancellation flag; on any error the rows handed in are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The rows in ORDER BY order; equal rows keep their input order. An ordinal at or
// beyond the result's column count fails first, rows or not: "ORDER BY position {}
// out of range" counted from 1. `result_columns` describes the rows' columns.
SqlResult<std::vector<Row>> sort_rows(std::vector<Row> rows, std::span<const OrderByItem> terms,
                                      const ColumnMap& result_columns,
                                      const buffer::CancelFlag* cancel);

// The first k rows of the full stable sort by the caller's key rows (one per row, one
// value per term); the others are dropped. k is clipped to the row count.
SqlResult<std::vector<Row>> merge_sort_rows(std::vector<Row> rows, std::span<const Row> key_rows,
                                            std::span<const OrderByItem> terms,
                                            std::span<const std::uint8_t> collations, std::size_t k,
                                            const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
