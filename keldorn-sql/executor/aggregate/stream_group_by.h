// The groups of a SELECT grouped by one INTEGER column (a StreamGroupByPlan) folded as the
// access plan's scan produces its rows: each passing row goes into its group's running
// aggregates and is dropped. While keys arrive in ascending order (a walk of a key or
// index that leads with the group column) a group is appended when the key changes and
// no hash table is built; the first key out of order moves the groups into one. The
// rows come out in ascending key order, the NULL group first, as the materialising path
// gives them, sorted stably by the plan's ORDER BY, with its values and first error.
//
// A key that is neither an INTEGER nor NULL (a non-STRICT column may hold one) groups
// by another rule: the statement is then declined, and the caller runs the
// materialising path instead.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>

#include "keldorn-sql/executor/aggregate/aggregate_shards.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

// `needed` are the columns the scan decodes (sorted), the group column among them.
//
// A whole-table walk is cut into chunks as aggregate_shards.h tells, each folded into
// its own groups, which are then merged in key order; the rows and the error are the
// one-pass walk's, and where a merge would not be exact (a REAL or an INTERVAL in a SUM,
// a REAL in a MIN or MAX, a failure kept) the table is walked again in one pass.
SqlResult<std::optional<QueryResult>> stream_group_by(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamGroupByPlan& plan, const ScanPlan& access, std::span<const std::size_t> needed,
    const AggregateShards& shards = {});

// Whether every aggregate's answer is the same whatever order the rows come in and no
// row can fail it: COUNT(*), and COUNT, MIN and MAX of a bare column.
bool folds_in_any_order(const StreamGroupByPlan& plan);

// The same groups folded from the rows `feed` hands to the fold it is given, where the
// caller has a cheaper source of every row than the scan (a covering index: its entries
// hold the few columns read where the table's rows may hold vectors and documents). The
// feed answers false to decline; the rows may come in any order, so only a plan that
// folds in any order may take them.
using GroupRowFold = std::function<SqlResult<void>(std::span<const Value>)>;
SqlResult<std::optional<QueryResult>> stream_group_by_fed(
    const TableReader& from, const TableSchema& table, const StreamGroupByPlan& plan,
    const std::function<SqlResult<bool>(const GroupRowFold&)>& feed);

}  // namespace keldorn::sql
