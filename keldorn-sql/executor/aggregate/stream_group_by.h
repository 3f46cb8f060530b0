// The groups of a SELECT grouped by one INTEGER column (a StreamGroupByPlan) folded as the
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
#include <functional>
#include <optional>
#include <span>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/planner/scan_plan.h"

namespace keldorn::sql {

// When a walk of the whole table is cut into chunks of leaf pages folded on several
// threads: at least `min_pages` leaf pages, `chunk_pages` to a chunk, up to `threads`
// threads (0: one per core, at most 8). Where `chunks_used` is set, it receives the
// number of chunks whose folds gave the answer (0: the table was walked in one pass).
struct GroupByShards {
  std::size_t min_pages = 256;
  std::size_t chunk_pages = 32;
  unsigned threads = 0;
  std::size_t* chunks_used = nullptr;
};

// `needed` are the columns the scan decodes (sorted), the group column among them.
//
// A whole-table walk on a read snapshot with no WHERE is cut into chunks folded on
// several threads, each into its own groups, which are then merged in key order, when
// `shards` allow it and every aggregate merges exactly: COUNT(*), and COUNT, SUM, MIN and
// MAX of a bare column whose values hold no REAL for SUM, MIN or MAX, nor an INTERVAL
// for SUM, and the columns read have no DEFAULT or VIRTUAL expression. The rows and the
// error are the one-pass walk's; where a merge would not be exact, the table is walked
// again in one pass.
SqlResult<std::optional<QueryResult>> stream_group_by(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamGroupByPlan& plan, const ScanPlan& access, std::span<const std::size_t> needed,
    const GroupByShards& shards = {});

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
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamGroupByPlan& plan, const std::function<SqlResult<bool>(const GroupRowFold&)>& feed);

}  // namespace keldorn::sql
