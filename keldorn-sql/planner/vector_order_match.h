// Recognition of a nearest-rows-first SELECT over one table: one ascending ORDER BY item
// `column <op> expression` with a vector operator and an unqualified VECTOR column on
// the left, a LIMIT, no grouping, HAVING, joins, DISTINCT, aggregates or window
// functions. The exact strategy takes every such query with a LIMIT of at least 1; its
// match carries the ORDER BY expression, the WHERE clause and the window. Pure: it
// evaluates only LIMIT and OFFSET.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

// The ANN metric code of a vector operator (0 `<->`, 1 `<#>`, 2 `<=>`), else none.
std::optional<std::uint8_t> vector_operator_metric(BinaryOperator op);

struct VectorOrderShape {
  const Expr::BinaryOp* order = nullptr;  // the ORDER BY expression
  const ColumnSchema* column = nullptr;   // its left operand, a VECTOR column
  std::uint8_t metric = 0;
};

// The shape the exact and the ANN strategy share, or none.
std::optional<VectorOrderShape> vector_order_shape(const SelectStmt& select,
                                                   const TableSchema& table);

// The expression's value without an input row, which must be an INTEGER; any other
// result is the type mismatch naming the type found.
SqlResult<std::int64_t> eval_const_integer(const Expr& expr, const buffer::CancelFlag* cancel);

struct VectorOrderMatch {
  Expr order_expr;
  std::optional<Expr> where_clause;
  std::int64_t limit = 1;   // at least 1
  std::int64_t offset = 0;  // at least 0
  bool nulls_first = true;
};

// No match when the shape does not hold or LIMIT is below 1; a negative OFFSET counts
// as 0. LIMIT and OFFSET errors are returned.
SqlResult<std::optional<VectorOrderMatch>> match_vector_order_by(const SelectStmt& select,
                                                                 const TableSchema& table);

}  // namespace keldorn::sql
