/*
 * Evaluates the SET expressions that hold subqueries, giving one row of values per target row.
 * prepare() copies those expressions and moves their subqueries into slots_; compute() then points
 * the one shared context_ at a row and evaluates the copies through applier_. set_values_per_row
 * drives both and hands back values only when every target succeeded. prepare() has to run before
 * the first compute(), which otherwise yields an empty row.
 */
#include "keldorn-sql/executor/correlated/set_row_values.h"

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/target_table_slots.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SetRowValues::SetRowValues(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table)
    : from_(txn, txn.cancel.get()),
      slots_(target_table_slots(catalog, ctes_, table, from_.cancel())),
      applier_(slots_, subquery_runner_for(from_, catalog, ctes_)),
      columns_(build_column_map(table.columns)) {
  // slots_ and context_ hold pointers to other members of this object, so it must not be copied.
  slots_.reader = &from_;
  context_.columns = &columns_;
  context_.cancel = from_.cancel();
  context_.params = thread_parameters();
}

SqlResult<void> SetRowValues::prepare(std::span<const std::pair<std::string, Expr>> assignments) {
  for (const auto& [name, value] : assignments) {
    if (!contains_subquery(value)) continue;
    // Assignments without a subquery are skipped: SET a = 1, b = (SELECT ...) prepares b alone, so
    // a computed row holds one value, not two.
    prepared_.push_back(value);
    if (auto r = prepare_subquery_exprs(slots_, prepared_.back()); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

SqlResult<void> SetRowValues::compute(std::span<const Value> row, Row& out) {
  out.clear();
  context_.row = row;
  for (const Expr& value : prepared_) {
    auto computed = eval_expr(value, EvalCall{context_, &applier_});
    if (!computed) return std::unexpected(std::move(computed.error()));
    out.push_back(std::move(*computed));
  }
  return {};
}

SqlResult<std::vector<Row>> set_values_per_row(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const std::pair<std::string, Expr>> assignments, std::span<const KeyedRow> targets) {
  SetRowValues computer(txn, catalog, table);
  if (auto prepared = computer.prepare(assignments); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  std::vector<Row> values;
  values.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(txn.cancel.get())) {
      return std::unexpected(interrupted_error());
    }
    Row& row = values.emplace_back();
    if (auto computed = computer.compute(targets[i].values, row); !computed) {
      return std::unexpected(std::move(computed.error()));
    }
  }
  // The loop polls at targets 0, 256, 512 and so on; this poll covers the rows after the last of
  // those, and an empty target list.
  if (buffer::is_cancelled(txn.cancel.get())) return std::unexpected(interrupted_error());
  return values;
}

}  // namespace keldorn::sql
