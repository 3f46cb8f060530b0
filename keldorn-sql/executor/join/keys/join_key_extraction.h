// The equality keys of a join. An ON condition's: each top-level AND conjunct of the
// form column = column with one column in each input becomes a pair. A join without an
// ON condition (a comma item, CROSS JOIN) takes them from the WHERE clause instead,
// which decides its joined rows anyway: the keys only drop rows that the WHERE clause
// would drop, and the conjuncts they decide for good leave it, the rest still judging
// every joined row. Never fails: a name that resolves to no single column simply gives
// no pair, and the evaluator reports it when its condition runs.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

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
// pair compares under the collation the WHERE clause's `=` takes, so a joined row holds
// exactly when the conjunct is true on it; `taken`, when given, receives the conjuncts
// that became pairs.
JoinKeySpec extract_where_join_keys(const Expr& where, const ColumnMap& whole,
                                    std::size_t left_width, std::size_t right_width,
                                    std::vector<const Expr*>* taken = nullptr);

// One join's keys: its ON condition's; for an INNER or CROSS join without one, the
// WHERE clause's (`where` may be null), resolved in `whole`.
JoinKeySpec join_clause_keys(const JoinClause& join, const Expr* where, const ColumnMap& joined,
                             const ColumnMap& whole, std::size_t left_width,
                             std::size_t right_width, std::vector<const Expr*>* taken = nullptr);

// The WHERE conjuncts that the keys of joins[i] decide for good: those of a join without
// an ON condition, unless a later RIGHT or FULL join pads rows, whose NULLs the
// conjunct would still have to reject. `taken` holds each join's taken conjuncts.
std::vector<const Expr*> where_conjuncts_decided(std::span<const JoinClause> joins,
                                                 std::span<const std::vector<const Expr*>> taken);

// The WHERE clause without the `decided` conjuncts (pointers into it), the rest ANDed in
// their order; none when nothing is left.
std::optional<Expr> where_without(const Expr& where, std::span<const Expr* const> decided);

}  // namespace keldorn::sql
