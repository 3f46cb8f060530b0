// The equality keys of a join. An ON condition's: each top-level AND conjunct of the
// form column = column with one column in each input becomes a pair. A join without an
// ON condition (a comma item, CROSS JOIN) takes them from the WHERE clause instead,
// which decides its joined rows anyway: the keys only drop rows that the WHERE clause,
// still run on every joined row, would drop. Never fails: a name that resolves to no
// single column simply gives no pair, and the evaluator reports it when its condition
// runs.
#pragma once

#include <cstddef>
#include <optional>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// `joined` is the column map of the left layout followed by the right one.
JoinKeySpec extract_equi_join_keys(const std::optional<Expr>& on, const ColumnMap& joined,
                                   std::size_t left_width);

// The WHERE clause's conjuncts column = column whose columns, resolved in `whole` (the
// layout of every FROM item, where the WHERE clause resolves its names), lie one below
// `left_width` and the other in the right input's `right_width` columns after it. Each
// pair compares under the collation the WHERE clause's `=` takes.
JoinKeySpec extract_where_join_keys(const Expr& where, const ColumnMap& whole,
                                    std::size_t left_width, std::size_t right_width);

// One join's keys: its ON condition's; for an INNER or CROSS join without one, the
// WHERE clause's (`where` may be null), resolved in `whole`.
JoinKeySpec join_clause_keys(const JoinClause& join, const Expr* where, const ColumnMap& joined,
                             const ColumnMap& whole, std::size_t left_width,
                             std::size_t right_width);

}  // namespace keldorn::sql
