// Which columns of a column list an expression reads. Names compare ASCII
// case-insensitively, as the evaluator's column map finds them (a table keeps its
// columns' names as declared, the front end folds the names an expression reads); a
// bare x also finds a joined column named t.x, and t.x falls back to the one column
// named x when no column is named t.x. Names that
// match nothing contribute nothing: the evaluator reports them when it runs. Subqueries
// are not entered; a chain of any depth is walked without exhausting the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

// Appends the positions in visiting order, duplicates included.
void collect_column_refs(const Expr& expr, std::span<const ColumnSchema> columns,
                         std::vector<std::size_t>& out);

// Sorted and without duplicates.
std::vector<std::size_t> referenced_columns(const Expr& expr,
                                            std::span<const ColumnSchema> columns);

// The first column whose name equals `name` ASCII case-insensitively.
std::optional<std::size_t> find_column_ci(std::span<const ColumnSchema> columns,
                                          std::string_view name);

// Sorts and removes duplicates in place.
void sort_unique(std::vector<std::size_t>& positions);

}  // namespace keldorn::sql
