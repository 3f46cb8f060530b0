// ORDER BY over result rows: each item resolved to an output column (by ordinal or by
// output name) or kept as an expression, its collation, and the comparison of two key
// rows. NULL is the smallest value: first ascending, last descending, unless NULLS
// FIRST / LAST is written, which keeps its meaning under DESC.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct OrderTerm {
  std::optional<std::size_t> output_position;  // the key copies this output value
  std::uint8_t collation = 0;
  bool descending = false;
  std::optional<bool> nulls_first;
};

// The first item that names no output column, or names several, fails.
SqlResult<std::vector<OrderTerm>> resolve_order_terms(std::span<const OrderByItem> items,
                                                      const OutputColumns& output,
                                                      const ColumnMap& output_map,
                                                      const ColumnMap& input_map);

std::weak_ordering compare_key_rows(std::span<const Value> a, std::span<const Value> b,
                                    std::span<const OrderTerm> terms);

// Rows reordered by their key rows (stable); key rows follow their rows.
SqlResult<void> sort_by_key_rows(std::vector<Row>& rows, std::vector<Row>& keys,
                                 std::span<const OrderTerm> terms,
                                 const buffer::CancelFlag* cancel);

// A LIMIT or OFFSET: an Integer constant, a negative value counting as 0.
SqlResult<std::uint64_t> eval_row_count_limit(const Expr& expr, const buffer::CancelFlag* cancel);

// OFFSET, then LIMIT, as the statement writes them.
SqlResult<void> apply_offset_limit(std::vector<Row>& rows, const std::optional<Expr>& offset,
                                   const std::optional<Expr>& limit,
                                   const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
