// Column references bound to their input slots once per statement, so that per-row
// evaluation reads the slot instead of looking the name up. A bound reference keeps no
// collation of its own: the column map that bound it answers the slot's collation, as
// it answered the name's. Subquery bodies keep their names.
#pragma once

#include <string_view>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"

namespace keldorn::sql {

// excluded, new and old name rows other than the input row.
bool pseudo_row_qualifier(std::string_view table);

// A copy of `expr` whose column references that resolve in `columns` read their input
// slot directly (InputRef). Only for a scope without a correlated-subquery source,
// which would answer input slots itself; a name that does not resolve, or resolves
// ambiguously, stays for the evaluator to report.
Expr bind_input_columns(const Expr& expr, const ColumnMap& columns);

}  // namespace keldorn::sql
