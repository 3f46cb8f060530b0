// The select items of a one-table SELECT that are a correlated scalar subquery over one
// table, tied to the outer row by `inner column = outer column` equalities, answered
// for every outer row at once from one read of the inner table: the answers become a
// computed column appended to every row, and the item reads that column under its own
// output name. Every other item stays for evaluation per row. A grouping statement
// keeps all its items.
#pragma once

#include <vector>

#include "keldorn-sql/executor/correlated/correlation_keys.h"
#include "keldorn-sql/executor/correlated/decorrelated_lookups.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

// `columns` describes the rows and grows by one definition per computed column.
SqlResult<void> decorrelate_select_list(const LookupContext& ctx, const CteScope& ctes,
                                        const OuterSource& outer, SelectStmt& select,
                                        std::vector<Row>& rows, std::vector<ColumnSchema>& columns);

}  // namespace keldorn::sql
