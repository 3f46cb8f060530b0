// The SET list of an UPDATE against its table, resolved once before any row is read:
// each target column found by ASCII case-insensitive name (unknown: ColumnNotFound with
// the name as written; generated: CannotUpdateGeneratedColumn with the column's name).
// A column named twice keeps both entries, so the later value wins. The new version of
// a row evaluates every value over the old row, then recomputes the generated columns
// over the new one. A value of a fast form is computed without the evaluator when its
// inputs are INTEGERs; parameters come from the calling thread's statement context.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/assignment_program.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct ResolvedSet {
  std::size_t column = 0;
  const Expr* value = nullptr;  // borrowed from the statement
  AssignmentProgram program;
  // Its value still holds a subquery, so it reads the row and is computed ahead for
  // each row (set_row_values.h).
  bool per_row = false;
};

SqlResult<std::vector<ResolvedSet>> resolve_set_list(
    const TableSchema& table, std::span<const std::pair<std::string, Expr>> assignments);

// Some SET target is a primary-key column.
bool sets_primary_key(const TableSchema& table, std::span<const ResolvedSet> sets);

// `out` becomes the new version of `old_row`; coercion and evaluation errors are the
// statement's. NOT NULL and CHECK are left to the row replacement. `row_values` holds
// the values of the per-row sets, in SET order.
SqlResult<void> apply_set_list(const TableSchema& table, const ColumnMap& columns,
                               std::span<const ResolvedSet> sets, std::span<const Value> old_row,
                               const buffer::CancelFlag* cancel, Row& out,
                               std::span<const Value> row_values = {});

}  // namespace keldorn::sql
