// Moving rows into a found order: each row moves once, rows never named are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The rows at positions[0], ..., positions[k-1], in that order. A position outside the
// rows or named twice is an "(internal error)" Plan error; a set flag (read before every
// 256th move and after the last) Interrupted. On error every row is dropped.
SqlResult<std::vector<Row>> take_rows_in_order(std::vector<Row> rows,
                                               std::span<const std::uint64_t> positions,
                                               std::size_t k, const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
