/*
 * Computes the single row of an ungrouped aggregate SELECT while scanning, without keeping the
 * rows. stream_aggregate tries the cheapest way first: counting index entries, then folding chunks
 * in parallel, then one pass over the scan; stream_aggregate_fed takes its rows from the caller
 * instead. All of them fill a vector of states in the order of the plan's specs and end in
 * finish_aggregate_rows, which hands those states out by position. That order is the contract
 * between the plan and the final evaluation.
 */
#include "keldorn-sql/executor/aggregate/stream_aggregate.h"

#include <limits>

#include "keldorn-base/try.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/helpers/execute_scan.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// COUNT(*) alone under a WHERE clause whose index walk bounds are every conjunct: the
// entries the walk covers are the rows, so none is read.
const ScanPlan::IndexScan* counted_index(const StreamAggregatePlan& plan, const ScanPlan& access) {
  const auto* index = access.get_if<ScanPlan::IndexScan>();
  if (index == nullptr || !index->covers_where) return nullptr;
  for (const AggregateSpec& spec : plan.specs) {
    // A FILTER rules the shortcut out, because an entry count cannot tell which rows would pass
    // it.
    if (spec.kind != AggregateKind::CountStar || spec.filter) return nullptr;
  }
  return index;
}

// The states of the whole table folded chunk by chunk on several threads and merged in
// chunk order; none where a merge would not be exact. The first failed chunk in chunk
// order gives the statement's error.
SqlResult<std::optional<std::vector<AggregateState>>> stream_aggregate_parallel(
    const ShardedWalk& walk, const StreamAggregatePlan& plan, const GroupEvalScope& scope,
    const AggregateShards& shards) {
  const std::size_t count = walk.chunks.chunk_count();
  std::vector<std::vector<AggregateState>> states;
  states.reserve(count);
  // Each chunk has its own set of states, so folds of different chunks do not write to the same
  // one.
  for (std::size_t i = 0; i < count; ++i) states.push_back(new_aggregate_accumulators(plan.specs));
  auto fold = [&](std::size_t chunk, std::span<const Value> row) -> SqlResult<void> {
    aggregate_row(states[chunk], row, scope);
    return {};
  };
  for (std::optional<SqlError>& error : aggregate_shards_parallel(walk, scope.cancel, fold)) {
    if (error) return std::unexpected(std::move(*error));
  }
  // Chunk 0 is the target of the merge, so the walk must have at least one chunk.
  std::vector<AggregateState>& base = states.front();
  for (std::size_t i = 1; i < count; ++i) {
    for (std::size_t s = 0; s < base.size(); ++s) {
      // Chunks are merged in ascending order, each as the later part. One refused merge discards
      // the whole result, including what was merged already, and the caller scans again.
      if (!base[s].merge_later(states[i][s])) return std::optional<std::vector<AggregateState>>();
    }
  }
  // Reported after the last merge succeeds, so a run that fell back to one pass leaves the counter
  // untouched.
  if (shards.chunks_used != nullptr) *shards.chunks_used = count;
  return std::optional<std::vector<AggregateState>>(std::move(base));
}

}  // namespace

SqlResult<QueryResult> finish_aggregate_rows(const SelectStmt& stmt,
                                             std::span<const AggregateState> states,
                                             const GroupEvalScope& scope) {
  if (buffer::is_cancelled(scope.cancel)) return std::unexpected(interrupted_error());
  // No input row is kept by the fold, so what remains once the aggregates are replaced is
  // evaluated against NULLs.
  const Row null_row(scope.row_width);
  Row out;
  out.reserve(stmt.columns.size());
  // Runs on across both loops and is never reset. For `SELECT COUNT(*), SUM(a) + 1 ... ORDER BY
  // MAX(a)` the calls take states 0, 1 and 2, so `states` must follow exactly that order.
  std::size_t next = 0;
  for (const SelectItem& item : stmt.columns) {
    auto value_of = [&](const Expr&) -> SqlResult<Value> { return states[next++].finish(); };
    ASSIGN_OR_RETURN(Expr rest, replace_aggregate_calls(item.expr, value_of));
    ASSIGN_OR_RETURN(Value v, eval_in_scope(rest, null_row, scope));
    out.push_back(std::move(v));
  }
  // One row needs no sort, but an ORDER BY expression is still evaluated on it, after
  // the select list, as the general path evaluates it on every group's row.
  for (const OrderByItem& item : stmt.order_by) {
    // An item that refers to an output column was already evaluated with the select list and takes
    // no state; consuming one here would shift all later ones.
    if (item.output_ordinal || item.output_name) continue;
    auto value_of = [&](const Expr&) -> SqlResult<Value> { return states[next++].finish(); };
    ASSIGN_OR_RETURN(Expr rest, replace_aggregate_calls(item.expr, value_of));
    // The value is dropped; the evaluation is there for the error it may raise.
    TRY(eval_in_scope(rest, null_row, scope));
  }
  std::vector<Row> rows;
  rows.push_back(std::move(out));
  // LIMIT 0 or OFFSET 1 leaves an empty result, but only after every expression above had its
  // chance to fail.
  TRY(apply_offset_limit(rows, stmt.offset, stmt.limit, scope.cancel));
  return QueryResult{select_item_names(stmt.columns), std::move(rows)};
}

SqlResult<QueryResult> stream_aggregate(const TableReader& from, const TableSchema& table,
                                        const SelectStmt& stmt, const StreamAggregatePlan& plan,
                                        const ScanPlan& access, const AggregateShards& shards) {
  // The scope points to this map, so both stay local to the call and are used together.
  const ColumnMap columns = build_column_map(table.columns);
  const GroupEvalScope scope{&columns, from.cancel(), nullptr, table.columns.size()};
  std::vector<AggregateState> states = new_aggregate_accumulators(plan.specs);
  auto fold = [&](std::span<const Value> row) -> SqlResult<void> {
    aggregate_row(states, row, scope);
    return {};
  };
  if (const ScanPlan::IndexScan* index = counted_index(plan, access)) {
    // The limit is the largest 64-bit value, so the count is in effect uncapped.
    ASSIGN_OR_RETURN(
        std::uint64_t entries,
        count_index_entries(from, table, *index, std::numeric_limits<std::uint64_t>::max()));
    // Each spec is a COUNT(*) without a filter here, so the same number is right for all of them.
    for (AggregateState& state : states) state.count_rows(entries);
    return finish_aggregate_rows(stmt, states, scope);
  }
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  // All three conditions are needed: a mergeable plan, no WHERE to test, and a walk of the whole
  // table.
  if (plan.parallel && where == nullptr && access.get_if<ScanPlan::FullScan>() != nullptr) {
    ASSIGN_OR_RETURN(std::optional<ShardedWalk> walk,
                     plan_sharded_walk(from, table, plan.specs, std::nullopt, shards));
    if (walk) {
      ASSIGN_OR_RETURN(auto merged, stream_aggregate_parallel(*walk, plan, scope, shards));
      // Without a merged result, control falls to the single pass below. That pass starts clean,
      // because the parallel fold used its own states and left `states` alone.
      if (merged) return finish_aggregate_rows(stmt, *merged, scope);
    }
  }
  TRY(visit_scan_rows(from, table, where, access, plan.needed_columns, fold));
  return finish_aggregate_rows(stmt, states, scope);
}

// A single AVG decides for the whole plan: `SELECT COUNT(*), AVG(a)` answers false.
bool aggregates_fold_in_any_order(const StreamAggregatePlan& plan) {
  for (const AggregateSpec& spec : plan.specs) {
    if (spec.kind == AggregateKind::Avg) return false;
  }
  return true;
}

SqlResult<std::optional<QueryResult>> stream_aggregate_fed(
    const TableReader& from, const TableSchema& table, const SelectStmt& stmt,
    const StreamAggregatePlan& plan,
    const std::function<SqlResult<bool>(const AggregateRowFold&)>& feed) {
  const ColumnMap columns = build_column_map(table.columns);
  const GroupEvalScope scope{&columns, from.cancel(), nullptr, table.columns.size()};
  std::vector<AggregateState> states = new_aggregate_accumulators(plan.specs);
  // The fold refers to local states and scope, so the feed must not keep it beyond the call.
  ASSIGN_OR_RETURN(bool fed, feed([&](std::span<const Value> row) -> SqlResult<void> {
                     aggregate_row(states, row, scope);
                     return {};
                   }));
  // Rows folded before the feed declined are thrown away with the local states, so the caller can
  // start over by another path.
  if (!fed) return std::optional<QueryResult>();
  ASSIGN_OR_RETURN(QueryResult result, finish_aggregate_rows(stmt, states, scope));
  return std::optional<QueryResult>(std::move(result));
}

}  // namespace keldorn::sql
