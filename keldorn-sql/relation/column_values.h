// Values a column gets without a store: its DEFAULT (also for rows written before the
// column was added) and its generated value. A generated column's compiled form lets
// the common shapes skip the evaluator: column x factor + addend (Linear) and
// column + column (Sum) over Integers; anything else is Evaluated.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "keldorn-sql/relation/expression_evaluator.h"

namespace keldorn::sql {

struct EvaluatedForm {};

struct LinearForm {
  std::size_t column;
  std::int64_t factor;
  std::int64_t addend;
};

struct SumForm {
  std::size_t left;
  std::size_t right;
};

using GeneratedForm = std::variant<EvaluatedForm, LinearForm, SumForm>;

struct ColumnTarget {
  DataType type;
  bool nullable = true;
  std::string_view name;
  bool strict = false;
};

// The DEFAULT evaluated without a row and stored into the column's type; NULL into a
// NOT NULL column is NotNullViolation, a set flag the storage error Interrupted.
SqlResult<Value> eval_column_default(const Expr& default_expr, const ColumnTarget& column,
                                     const RowContext& context);

// The generated value over `row` (the row of `schema` in logical order).
SqlResult<Value> eval_generated_value(const GeneratedForm& form, const Expr& generated_expr,
                                      std::span<const Value> row, const TableSchema& schema,
                                      const RowContext& context);

}  // namespace keldorn::sql
