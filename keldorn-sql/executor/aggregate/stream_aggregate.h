// The one-row answer of an aggregate SELECT over one table (a StreamAggregatePlan)
// folded as the access plan's scan produces its rows: each row passing WHERE goes
// into every aggregate's running state and is dropped, so memory stays that of one
// row whatever the table holds. The select list is then evaluated over the finished
// values, then the ORDER BY expressions, for their failures (their order and DISTINCT
// leave one row as it is), and OFFSET and LIMIT cut the row. COUNT(*) alone under a
// WHERE clause an index walk answers exactly counts the walk's entries instead. Values
// and failures are those of the materialising path over the same rows; a failure of
// the scan (decoding, WHERE, cancellation) ends the statement at once. A walk of the
// whole table with no WHERE, for a plan whose accumulators merge, is cut into chunks
// as aggregate_shards.h tells, the chunks' states merged in key order; where a merge
// would not be exact the table is walked again in one pass.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/aggregate/aggregate_shards.h"
#include "keldorn-sql/executor/helpers/aggregate_state.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

// The scan decodes the plan's needed columns; the walk is cut only where the plan's
// parallel flag is set.
SqlResult<QueryResult> stream_aggregate(const TableReader& from, const TableSchema& table,
                                        const SelectStmt& stmt, const StreamAggregatePlan& plan,
                                        const ScanPlan& access, const AggregateShards& shards = {});

// Whether every aggregate's answer is the same whatever order INTEGER rows come in:
// COUNT(*), COUNT, SUM (exact until finished), MIN and MAX; not AVG.
bool aggregates_fold_in_any_order(const StreamAggregatePlan& plan);

// The same row folded from the rows `feed` hands to the fold it is given, where the
// caller has a cheaper source of every row than the scan (a covering index, whose
// entries hold only INTEGERs and come in its own order, so only a plan that folds in any
// order may take them). The feed answers false to decline, and so does this.
using AggregateRowFold = std::function<SqlResult<void>(std::span<const Value>)>;
SqlResult<std::optional<QueryResult>> stream_aggregate_fed(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamAggregatePlan& plan,
    const std::function<SqlResult<bool>(const AggregateRowFold&)>& feed);

// The statement's row from its finished states (the select list's, then those of the
// ORDER BY expressions): each select item over the aggregates' values, each ORDER BY
// expression likewise, then OFFSET and LIMIT. The first failure, in the order the items
// are evaluated, is the answer.
SqlResult<QueryResult> finish_aggregate_rows(const SelectStmt& stmt,
                                             std::span<const AggregateState> states,
                                             const GroupEvalScope& scope);

}  // namespace keldorn::sql
