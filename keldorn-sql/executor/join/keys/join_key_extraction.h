// The equality keys of an ON condition: each top-level AND conjunct of the form
// column = column with one column in each input becomes a pair. Never fails: a name
// that resolves to no single column simply gives no pair, and the evaluator reports it
// when the ON condition runs.
#pragma once

#include <cstddef>
#include <optional>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/join/keys/join_keys.h"
#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// `joined` is the column map of the left layout followed by the right one.
JoinKeySpec extract_equi_join_keys(const std::optional<Expr>& on, const ColumnMap& joined,
                                   std::size_t left_width);

}  // namespace keldorn::sql
