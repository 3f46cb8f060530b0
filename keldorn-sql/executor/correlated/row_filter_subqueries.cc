#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/decorrelate_where.h"
#include "keldorn-sql/executor/correlated/decorrelation_analysis.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/prepare_subqueries.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/executor/correlated/subquery_analysis.h"
#include "keldorn-sql/executor/correlated/target_table_slots.h"
#include "keldorn-sql/executor/helpers/mutation_target.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

using Chosen = std::optional<std::vector<KeyedRow>>;

SqlResult<std::vector<KeyedRow>> filter_rows_with_subqueries(std::vector<KeyedRow> candidates,
                                                             const Expr& where,
                                                             const ColumnMap& columns,
                                                             const CorrelatedApplier& applier,
                                                             const buffer::CancelFlag* cancel) {
  std::vector<KeyedRow> kept;
  EvalContext context;
  context.columns = &columns;
  context.cancel = cancel;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    context.row = candidates[i].values;
    auto verdict = eval_expr(where, EvalCall{context, &applier});
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    if (where_keeps(*verdict)) kept.push_back(std::move(candidates[i]));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return kept;
}

// A plain [NOT] EXISTS that one key set of its inner table answers for every candidate:
// a select list of literals over one table, nothing beyond FROM and WHERE, tied to the
// target by at least one key equality and reading it nowhere else.
bool is_keyed_exists(const Expr& conjunct, const OuterSource& target, const Catalog& catalog,
                     const CteScope& ctes) {
  const auto* x = conjunct.get_if<Expr::Exists>();
  if (x == nullptr) return false;
  const SelectStmt& sub = *x->subquery;
  if (!is_simple_subquery(sub)) return false;
  for (const SelectItem& item : sub.columns) {
    if (item.kind != SelectItem::Kind::Expr || item.expr.kind() != Expr::Kind::Literal) {
      return false;
    }
  }
  const TableSchema* inner = subquery_table(sub, catalog, ctes);
  return inner != nullptr && subquery_reads_outer_source(sub, target, catalog) &&
         !correlation_keys_of(sub, *inner, target).empty() &&
         !has_extra_correlated_conjuncts(sub, target, *inner);
}

// Every conjunct that holds a subquery is a keyed EXISTS. Any other subquery conjunct
// (IN, a scalar comparison, an EXISTS of another shape) keeps the whole WHERE per
// candidate, so its conjuncts run on every row in the order they are written.
bool can_decorrelate_row_filter(const Expr& where, const TableSchema& table, const Catalog& catalog,
                                const CteScope& ctes) {
  const OuterSource target{&table, std::nullopt};
  for (const Expr* conjunct : split_conjuncts(where)) {
    if (contains_subquery(*conjunct) && !is_keyed_exists(*conjunct, target, catalog, ctes)) {
      return false;
    }
  }
  return true;
}

// The candidates the decorrelated conjuncts keep, in order; the conjuncts left come back
// for the per-candidate filter. A candidate's values hold its primary key, so the rows
// the lookups keep are matched back to their candidates by value, in one walk.
SqlResult<std::optional<Expr>> decorrelate_row_filter(const TableReader& from,
                                                      const Catalog& catalog, const CteScope& ctes,
                                                      const TableSchema& table, const Expr& where,
                                                      std::vector<KeyedRow>& candidates) {
  std::vector<Row> rows;
  rows.reserve(candidates.size());
  for (const KeyedRow& candidate : candidates) rows.push_back(candidate.values);
  const LookupContext ctx{&from, &catalog, from.cancel()};
  auto residual = decorrelate_conjuncts(ctx, ctes, where, OuterSource{&table, std::nullopt}, rows);
  if (!residual) return std::unexpected(std::move(residual.error()));
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < candidates.size() && next < rows.size(); ++i) {
    if (!std::ranges::equal(candidates[i].values, rows[next], identical)) continue;
    ++next;
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  candidates.resize(kept);
  return residual;
}

}  // namespace

SqlResult<Chosen> target_rows_with_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                              const TableSchema& table, const Expr* where) {
  if (where == nullptr || !contains_subquery(*where)) return Chosen();
  const TableReader from(txn, txn.cancel.get());
  const CteScope ctes;
  SubquerySlots slots = target_table_slots(catalog, ctes, table, from.cancel());
  slots.reader = &from;
  const BindEnvironment env{&catalog, &ctes, &slots.scope, from.cancel()};

  const bool lazy = has_lazy_subquery(*where);
  if (!lazy) {
    auto reads = subqueries_read_scope(env, *where);
    if (!reads) return std::unexpected(std::move(reads.error()));
    if (!*reads) return Chosen();
  }
  // Every row is a candidate, and the WHERE decides each: no conjunct narrows the rows
  // another one sees unless it is a keyed EXISTS answered ahead of the rest.
  auto candidates = collect_target_rows(txn, table, nullptr);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  InnerSubqueryRunner inner = subquery_runner_for(from, catalog, ctes);
  // With a lazy subquery nothing runs ahead of the rows: the branch holding it may be
  // the only thing that fails.
  std::optional<Expr> per_candidate = *where;
  if (!lazy) {
    SubqueryRunner once = unless_reading_scope(env, inner);
    auto applied = apply_subqueries(*where, once);
    if (!applied) return std::unexpected(std::move(applied.error()));
    per_candidate = std::move(*applied);
  }
  if (!lazy && can_decorrelate_row_filter(*per_candidate, table, catalog, ctes)) {
    auto residual = decorrelate_row_filter(from, catalog, ctes, table, *per_candidate, *candidates);
    if (!residual) return std::unexpected(std::move(residual.error()));
    per_candidate = std::move(*residual);
    if (!per_candidate) return Chosen(std::move(*candidates));
  }

  if (auto r = prepare_subquery_exprs(slots, *per_candidate); !r) {
    return std::unexpected(std::move(r.error()));
  }
  const ColumnMap columns = build_column_map(table.columns);
  CorrelatedApplier applier(slots, std::move(inner));
  auto kept = filter_rows_with_subqueries(std::move(*candidates), *per_candidate, columns, applier,
                                          from.cancel());
  if (!kept) return std::unexpected(std::move(kept.error()));
  return Chosen(std::move(*kept));
}

SqlResult<std::vector<KeyedRow>> chosen_target_rows(txn::WriteTxn& txn, const Catalog& catalog,
                                                    const TableSchema& table, const Expr* where) {
  auto chosen = target_rows_with_subqueries(txn, catalog, table, where);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  if (*chosen) return std::move(**chosen);
  if (where == nullptr || !contains_subquery(*where)) return kept_target_rows(txn, table, where);
  // Subqueries that read no row run once, before the first row is read.
  const TableReader from(txn, txn.cancel.get());
  const CteScope ctes;
  SubqueryRunner once = standard_runner(subquery_runner_for(from, catalog, ctes));
  auto applied = apply_subqueries(*where, once);
  if (!applied) return std::unexpected(std::move(applied.error()));
  return kept_target_rows(txn, table, &*applied);
}

}  // namespace keldorn::sql
