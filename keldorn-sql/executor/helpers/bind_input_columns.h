// Column references bound to their input slots once per statement, so that per-row
// evaluation reads the slot instead of looking the name up. A bound reference keeps no
// collation of its own: the column map that bound it answers the slot's collation, as
// it answered the name's. Subquery bodies keep their names.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/parser/query.h"

namespace keldorn::sql {

// excluded, new and old name rows other than the input row.
bool pseudo_row_qualifier(std::string_view table);

// A copy of `expr` whose column references that resolve in `columns` read their input
// slot directly (InputRef). Only for a scope without a correlated-subquery source,
// which would answer input slots itself; a name that does not resolve, or resolves
// ambiguously, stays for the evaluator to report.
Expr bind_input_columns(const Expr& expr, const ColumnMap& columns);

// The select items with each expression other than a bare or qualified column bound as
// above, under the output name it had (its alias, or its text); columns and wildcards
// stay as written, since a projection reads those by position already.
std::vector<SelectItem> bind_select_item_columns(std::span<const SelectItem> items,
                                                 const ColumnMap& columns);

}  // namespace keldorn::sql
