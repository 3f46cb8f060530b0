/*
 * Turns the source of an INSERT into VALUES rows that hold no subquery, reading through the write
 * transaction. A query source is executed to its end and its values become literals, while a
 * VALUES source is walked expression by expression and those with subqueries go through
 * bind_values_expr. insert_source_needs_binding tells a caller whether that work is needed at all.
 * Stored expressions take the same per-expression path, with no WITH scope and no parameters. The
 * first error ends the binding, so no partly bound statement is returned.
 */
#include "keldorn-sql/executor/correlated/insert_source.h"

#include <fmt/format.h>

#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/executor/helpers/execute_query.h"
#include "keldorn-sql/executor/helpers/stored_expr_subqueries.h"
#include "keldorn-sql/executor/write/insert_row_builder.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

// Without a lazy subquery the result is still an expression, only its subqueries replaced: 1 +
// (SELECT 2) comes back as 1 + 2, not yet evaluated. With one, the whole expression is evaluated
// here and comes back as one literal: COALESCE(5, (SELECT ...)) gives 5 and the subquery is not
// run.
SqlResult<Expr> bind_values_expr(const Expr& e, const TableReader& from, const Catalog& catalog,
                                 const CteScope& ctes, std::span<const Value> params) {
  InnerSubqueryRunner runner = subquery_runner_for(from, catalog, ctes);
  if (!has_lazy_subquery(e)) {
    SubqueryRunner once = standard_runner(runner);
    return apply_subqueries(e, once);
  }
  SubquerySlots slots;
  slots.catalog = &catalog;
  slots.ctes = &ctes;
  // The only scope source has no columns, as a VALUES expression has no row around it; context.row
  // below stays empty to match.
  add_scope_source(slots.scope, {}, std::span<const ColumnSchema>());
  slots.cancel = from.cancel();
  Expr prepared = e;
  if (auto r = prepare_subquery_exprs(slots, prepared); !r) {
    return std::unexpected(std::move(r.error()));
  }
  CorrelatedApplier applier(slots, runner);
  EvalContext context;
  context.params = params;
  context.cancel = from.cancel();
  auto value = eval_expr(prepared, EvalCall{context, &applier});
  if (!value) return std::unexpected(std::move(value.error()));
  return Expr(Expr::Literal{std::move(*value)});
}

}  // namespace

// A query source needs binding whatever it selects, plain VALUES only when some row holds a
// subquery.
bool insert_source_needs_binding(const InsertStmt& insert) {
  const auto* values = std::get_if<InsertSource::Values>(&insert.source.node);
  if (values == nullptr) return true;
  for (const auto& row : values->rows) {
    if (values_row_has_subquery(row)) return true;
  }
  return false;
}

SqlResult<InsertStmt> bind_insert_source(txn::WriteTxn& txn, const Catalog& catalog,
                                         const InsertStmt& insert, std::size_t width,
                                         std::span<const Value> params, const CteScope* ctes) {
  TableReader from(txn, txn.cancel.get());
  const CteScope no_ctes;
  const CteScope& visible = ctes != nullptr ? *ctes : no_ctes;
  InsertStmt out;
  out.table = insert.table;
  out.columns = insert.columns;
  out.on_conflict = insert.on_conflict;
  out.returning = insert.returning;
  InsertSource::Values rows;
  if (const auto* query = std::get_if<SelectQuery>(&insert.source.node)) {
    // Run on a copy, so that names the query's own WITH brings in cannot reach the caller's scope.
    CteScope scope = visible;
    auto result = execute_with_ctes(from, catalog, *query, scope);
    if (!result) return std::unexpected(std::move(result.error()));
    QueryResult produced = as_query_result(std::move(*result));
    // Checked on the column list rather than on the rows, so a query of 2 columns for 3 targets
    // fails even when it produces no row.
    if (produced.columns.size() != width) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("INSERT ... SELECT column count mismatch: expected {}, got {}", width,
                      produced.columns.size())));
    }
    rows.rows.reserve(produced.rows.size());
    for (Row& row : produced.rows) {
      std::vector<Expr> exprs;
      exprs.reserve(row.size());
      for (Value& v : row) exprs.emplace_back(Expr::Literal{std::move(v)});
      rows.rows.push_back(std::move(exprs));
    }
  } else {
    StatementParamsScope in_force(params);
    for (const auto& row : std::get<InsertSource::Values>(insert.source.node).rows) {
      std::vector<Expr> exprs;
      exprs.reserve(row.size());
      for (const Expr& e : row) {
        // Left unevaluated, parameters included; only expressions with subqueries change.
        if (!contains_subquery(e)) {
          exprs.push_back(e);
          continue;
        }
        auto bound = bind_values_expr(e, from, catalog, visible, params);
        if (!bound) return std::unexpected(std::move(bound.error()));
        exprs.push_back(std::move(*bound));
      }
      rows.rows.push_back(std::move(exprs));
    }
  }
  out.source.node = std::move(rows);
  return out;
}

SqlResult<Expr> bind_stored_expr_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                            const Expr& stored) {
  TableReader from(txn, txn.cancel.get());
  const CteScope no_ctes;
  return bind_values_expr(stored, from, catalog, no_ctes, {});
}

}  // namespace keldorn::sql
