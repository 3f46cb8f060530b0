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
  if (index == nullptr || !index->exact) return nullptr;
  for (const AggregateSpec& spec : plan.specs) {
    if (spec.kind != AggregateKind::CountStar || spec.filter) return nullptr;
  }
  return index;
}

}  // namespace

SqlResult<QueryResult> finish_aggregate_rows(const SelectStmt& stmt,
                                             std::span<const AggregateState> states,
                                             const GroupEvalScope& scope) {
  if (buffer::is_cancelled(scope.cancel)) return std::unexpected(interrupted_error());
  const Row null_row(scope.row_width);
  Row out;
  out.reserve(stmt.columns.size());
  std::size_t next = 0;
  for (const SelectItem& item : stmt.columns) {
    auto value_of = [&](const Expr&) -> SqlResult<Value> { return states[next++].finish(); };
    ASSIGN_OR_RETURN(Expr rest, replace_aggregate_calls(item.expr, value_of));
    ASSIGN_OR_RETURN(Value v, eval_in_scope(rest, null_row, scope));
    out.push_back(std::move(v));
  }
  std::vector<Row> rows;
  rows.push_back(std::move(out));
  TRY(apply_offset_limit(rows, stmt.offset, stmt.limit, scope.cancel));
  return QueryResult{select_item_names(stmt.columns), std::move(rows)};
}

SqlResult<QueryResult> stream_aggregate(const TableReader& from, const TableSchema& table,
                                        const SelectStmt& stmt, const StreamAggregatePlan& plan,
                                        const ScanPlan& access,
                                        std::span<const std::size_t> needed) {
  const ColumnMap columns = build_column_map(table.columns);
  const GroupEvalScope scope{&columns, from.cancel(), nullptr, table.columns.size()};
  std::vector<AggregateState> states = new_aggregate_accumulators(plan.specs);
  auto fold = [&](std::span<const Value> row) -> SqlResult<void> {
    aggregate_row(states, row, scope);
    return {};
  };
  if (const ScanPlan::IndexScan* index = counted_index(plan, access)) {
    ASSIGN_OR_RETURN(
        std::uint64_t entries,
        count_index_entries(from, table, *index, std::numeric_limits<std::uint64_t>::max()));
    for (AggregateState& state : states) state.count_rows(entries);
    return finish_aggregate_rows(stmt, states, scope);
  }
  const Expr* where = stmt.where_clause ? &*stmt.where_clause : nullptr;
  TRY(visit_scan_rows(from, table, where, access, needed, fold));
  return finish_aggregate_rows(stmt, states, scope);
}

}  // namespace keldorn::sql
