#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"

#include <algorithm>
#include <utility>

#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/correlated/apply_subqueries.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/correlated/decorrelate_where.h"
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

struct SplitWhere {
  std::optional<Expr> plain;     // conjuncts without a subquery
  std::optional<Expr> deferred;  // the others, answered per candidate
};

SplitWhere split_where(const Expr& where) {
  std::vector<Expr> plain, deferred;
  for (const Expr* conjunct : split_conjuncts(where)) {
    (contains_subquery(*conjunct) ? deferred : plain).push_back(*conjunct);
  }
  return SplitWhere{join_conjuncts(std::move(plain)), join_conjuncts(std::move(deferred))};
}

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

// Some conjunct is a correlated [NOT] EXISTS, [NOT] IN or scalar comparison that one scan
// of its inner table can answer for every candidate.
bool can_decorrelate_row_filter(const Expr& where, const TableSchema& table,
                                const Catalog& catalog) {
  return has_correlated_conjunct(where, OuterSource{&table, std::nullopt}, catalog);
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
  InnerSubqueryRunner inner = subquery_runner_for(from, catalog, ctes);
  // With a lazy subquery nothing runs ahead of the rows: the branch holding it may be
  // the only thing that fails.
  Expr materialised = *where;
  if (!lazy) {
    SubqueryRunner once = unless_reading_scope(env, inner);
    auto applied = apply_subqueries(*where, once);
    if (!applied) return std::unexpected(std::move(applied.error()));
    materialised = std::move(*applied);
  }
  SplitWhere split = split_where(materialised);
  const Expr* plain = split.plain ? &*split.plain : nullptr;
  auto candidates = collect_target_rows(txn, table, plain);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  ColumnMap columns = build_column_map(table.columns);
  auto narrowed = filter_target_rows(std::move(*candidates), plain, columns, from.cancel());
  if (!narrowed) return std::unexpected(std::move(narrowed.error()));
  if (!split.deferred || narrowed->empty()) return Chosen(std::move(*narrowed));
  if (!lazy && can_decorrelate_row_filter(*split.deferred, table, catalog)) {
    auto residual = decorrelate_row_filter(from, catalog, ctes, table, *split.deferred, *narrowed);
    if (!residual) return std::unexpected(std::move(residual.error()));
    split.deferred = std::move(*residual);
    if (!split.deferred) return Chosen(std::move(*narrowed));
  }

  if (auto r = prepare_subquery_exprs(slots, *split.deferred); !r) {
    return std::unexpected(std::move(r.error()));
  }
  CorrelatedApplier applier(slots, std::move(inner));
  auto kept = filter_rows_with_subqueries(std::move(*narrowed), *split.deferred, columns, applier,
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
