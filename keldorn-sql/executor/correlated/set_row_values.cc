#include "keldorn-sql/executor/correlated/set_row_values.h"

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/target_table_slots.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> set_values_per_row(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const std::pair<std::string, Expr>> assignments, std::span<const KeyedRow> targets) {
  const TableReader from(txn, txn.cancel.get());
  const CteScope ctes;
  SubquerySlots slots = target_table_slots(catalog, ctes, table, from.cancel());
  slots.reader = &from;
  std::vector<Expr> prepared;
  for (const auto& [name, value] : assignments) {
    if (!contains_subquery(value)) continue;
    prepared.push_back(value);
    if (auto r = prepare_subqueries_in_place(slots, prepared.back()); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  CorrelatedApplier applier(slots, subquery_runner_for(from, catalog, ctes));
  ColumnMap columns = build_column_map(table.columns);
  EvalContext context;
  context.columns = &columns;
  context.cancel = from.cancel();
  context.params = statement_params();
  std::vector<Row> values;
  values.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(from.cancel())) {
      return std::unexpected(interrupted_error());
    }
    context.row = targets[i].values;
    Row row;
    row.reserve(prepared.size());
    for (const Expr& value : prepared) {
      auto computed = eval_expr(value, EvalCall{context, &applier});
      if (!computed) return std::unexpected(std::move(computed.error()));
      row.push_back(std::move(*computed));
    }
    values.push_back(std::move(row));
  }
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  return values;
}

}  // namespace keldorn::sql
