// The values rows are sorted by: one key row per input row (one value per ORDER BY
// term), or one folded CachedSortKey per row for the single collated column. Terms are
// evaluated against the row itself through the column map of its layout, so a term may
// name an output column by position or name, or be any expression over the columns.
// With a cancellation flag, it is read before rows 0, 256, 512, ... and after the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// Ordinal p: a copy of row[p], or "ORDER BY position {p+1} out of range". Output name:
// the column it resolves to, or the lookup's error, or "ORDER BY column `{}` is outside
// the row". Otherwise the expression evaluated against the row.
SqlResult<Value> eval_order_term(const OrderByItem& term, std::span<const Value> row,
                                 const ColumnMap& columns, const buffer::CancelFlag* cancel,
                                 const SlotSource* applier = nullptr);

// One key row per row; the first error ends the whole call.
SqlResult<std::vector<Row>> eval_sort_key_rows(std::span<const Row> rows,
                                               std::span<const OrderByItem> terms,
                                               const ColumnMap& columns,
                                               const buffer::CancelFlag* cancel);

// The same with the statement's correlated-subquery hook passed into every evaluation.
SqlResult<std::vector<Row>> eval_sort_keys(std::span<const Row> rows,
                                           std::span<const OrderByItem> terms,
                                           const ColumnMap& columns,
                                           const buffer::CancelFlag* cancel,
                                           const SlotSource* applier);

// cached_sort_key of each row's value at `column`. Rows narrower than the column are an
// internal error.
SqlResult<std::vector<CachedSortKey>> build_cached_sort_keys(std::span<const Row> rows,
                                                             std::size_t column,
                                                             std::uint8_t collation,
                                                             const buffer::CancelFlag* cancel);

// Every row holds the column; otherwise an "(internal error)" Plan error.
SqlResult<void> check_rows_hold_column(std::span<const Row> rows, std::size_t column);

}  // namespace keldorn::sql
