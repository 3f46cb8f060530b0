// Filling a row vector from a stored entry (key bytes, row bytes) through a scan
// layout: the needed key components, the needed cells, the DEFAULTs of columns the
// stored row predates, then the needed VIRTUAL columns, computed from what is already
// in place (the column * n + m and column + column shapes without the evaluator).
// Slots the layout does not fill hold NULL. decode_filter_columns fills the rest of a row
// decoded for a filter, VIRTUAL columns included, so the completed row is whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

class ColumnScanLayout;

// Fills the layout's columns into `slots` (at least column_count entries). On failure
// `slots` is partly filled; its owner drops or reuses it.
SqlResult<void> decode_scan_row(const ColumnScanLayout& layout, std::span<const std::uint8_t> key,
                                std::span<const std::uint8_t> row, std::vector<Value>& slots,
                                const buffer::CancelFlag* cancel);

// Prepares a reusable vector (only the needed slots reset when its width is right,
// else rebuilt full of NULLs), then decode_scan_row.
SqlResult<void> decode_scan_row_vec(const ColumnScanLayout& layout,
                                    std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> row, std::vector<Value>& values,
                                    const buffer::CancelFlag* cancel);

// decode_scan_row_vec into a new row.
SqlResult<Row> decode_scan_row_alloc(const ColumnScanLayout& layout,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> row,
                                     const buffer::CancelFlag* cancel);

// Fills every column `layout` left out of `values`, which that layout decoded.
SqlResult<Row> decode_filter_columns(const ColumnScanLayout& layout, Row values,
                                     std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> row,
                                     const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
