// The plain route of a SELECT over one stored table: a select list of columns, no
// grouping, aggregate, DISTINCT or window, and rows in the access plan's own order (no
// ORDER BY, or the INTEGER primary key ascending on a primary-key walk). Each entry the
// plan reaches and the WHERE clause passes becomes its output row at once, through the
// projection planned before the walk; OFFSET and LIMIT then cut the rows, and the walk
// stops once it has LIMIT + OFFSET of them. The rows and their order are the general
// pipeline's. The test is made before the walk (a statement that does not qualify gets
// no plan, and the caller runs the general pipeline), so EXPLAIN sees the same route.
#pragma once

#include <optional>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/scan_projection.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"

namespace keldorn::sql {

struct PlainSelectPlan {
  std::optional<std::uint64_t> wanted;  // LIMIT + OFFSET: the walk stops there
  ScanProjection projection;
};

std::optional<PlainSelectPlan> plan_plain_select(const SelectStmt& stmt, const TableSchema& table,
                                                 const ScanPlan& plan,
                                                 const buffer::CancelFlag* cancel);

SqlResult<QueryResult> run_plain_select(const TableReader& from, const TableSchema& table,
                                        const SelectStmt& stmt, const ScanPlan& plan,
                                        const PlainSelectPlan& plain);

}  // namespace keldorn::sql
