// The bounds a WHERE clause puts on single table columns: a comparison of a column
// with a statement constant, or a BETWEEN of constants. The access-path planner turns
// them into key lookups and walks; they never fail, an unusable conjunct gives nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct IndexBound {
  Value value;
  std::uint64_t column = 0;  // position in the table's column list
  // = < > <= >=, written as if the column stood on the left.
  BinaryOperator op = BinaryOperator::Eq;
};

// A comparison (= < > <= >=) of a column of `table` with a constant, in either order
// (a constant on the left mirrors the operator); any other conjunct gives nothing.
std::optional<IndexBound> extract_index_bound(const Expr& conjunct, const TableSchema& table);

// Appends (low, >=) and (high, <=) for every non-negated BETWEEN of a table column with
// constant ends found in the AND tree of `where`, left operand first.
void collect_index_bounds(const Expr& where, const TableSchema& table,
                          std::vector<IndexBound>& bounds);

}  // namespace keldorn::sql
