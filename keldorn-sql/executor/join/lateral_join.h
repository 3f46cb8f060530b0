// One LATERAL derived table joined to the rows produced so far: its query runs once per
// outer row with that row's values bound in place of the outer columns it reads (once
// in all when it reads none), each result row follows its outer row, the JOIN
// condition (evaluated over the combined row) keeps or drops it, and a LEFT join pads
// an outer row that kept nothing with NULLs. An unaliased qualified column of the
// query's select list is named by its bare column name. The combined rows are held to
// the join output limit (join_output_limit.h).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct LateralOuter {
  std::vector<Row> rows;                    // the joined rows so far
  std::span<const ColumnSchema> layout;     // their combined columns, qualified
  const CorrelationScope* scope = nullptr;  // the sources the query may refer to
};

struct LateralResult {
  std::vector<Row> rows;              // outer values, then the LATERAL item's
  std::vector<ColumnSchema> columns;  // the LATERAL item's, unqualified
};

// The columns join_lateral gives the item, as its query's text names them before any
// run; none when the text does not tell them.
std::vector<ColumnSchema> lateral_columns(const Catalog& catalog, const CteScope& ctes,
                                          const DerivedTable& derived);

SqlResult<LateralResult> join_lateral(const TableReader& from, const Catalog& catalog,
                                      const CteScope& ctes, LateralOuter outer,
                                      const DerivedTable& derived, JoinType join_type,
                                      const std::optional<Expr>& on);

}  // namespace keldorn::sql
