// The groups of a SELECT grouped by one INTEGER column (a GroupByPlan) folded as the
// access plan's scan produces its rows: each passing row goes into its group's running
// aggregates and is dropped. While keys arrive in ascending order (a walk of a key or
// index that leads with the group column) a group is appended when the key changes and
// no hash table is built; the first key out of order moves the groups into one. The
// rows come out in ascending key order, the NULL group first, as the materialising path
// gives them, with its DISTINCT, OFFSET and LIMIT, and its values and first error.
//
// A key that is neither an INTEGER nor NULL (a non-STRICT column may hold one) groups
// by another rule: the statement is then declined, and the caller runs the
// materialising path instead.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

// `needed` are the columns the scan decodes (sorted), the group column among them.
SqlResult<std::optional<QueryResult>> stream_group_by(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const GroupByPlan& plan, const ScanPlan& access, std::span<const std::size_t> needed);

}  // namespace keldorn::sql
