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

const Row& values_of(const Row& row) {
  return row;
}
const Row& values_of(const KeyedRow& row) {
  return row.values;
}

// Where the candidates come from and how their subqueries run: the statement's reader,
// catalog and WITH scope, the source as the subqueries see it, and the slots whose
// scope is the source's.
struct CandidateSource {
  const TableReader& from;
  const Catalog& catalog;
  const CteScope& ctes;
  OuterSource source;
  SubquerySlots& slots;
};

// The candidates the expression keeps, in order, each judged with its values bound into
// the correlated subqueries; the first failure ends it.
template <class Candidate>
SqlResult<void> keep_passing(const CandidateSource& s, Expr where,
                             std::vector<Candidate>& candidates) {
  if (auto r = prepare_subquery_exprs(s.slots, where); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Every row is judged whole and in order: a correlated subquery the keyed reads answer
  // as its run per row would is answered from them.
  s.slots.keyed_outer = &s.source;
  const ColumnMap columns = build_column_map(s.source.table->columns);
  CorrelatedApplier applier(s.slots, subquery_runner_for(s.from, s.catalog, s.ctes));
  const buffer::CancelFlag* cancel = s.from.cancel();
  EvalContext context;
  context.columns = &columns;
  context.cancel = cancel;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    context.row = values_of(candidates[i]);
    auto verdict = eval_expr(where, EvalCall{context, &applier});
    if (!verdict) return std::unexpected(std::move(verdict.error()));
    if (!where_keeps(*verdict)) continue;
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

// A plain [NOT] EXISTS that one key set of its inner table answers for every candidate:
// a select list of literals over one table, nothing beyond FROM and WHERE, tied to the
// source by at least one key equality and reading it nowhere else.
bool is_keyed_exists(const Expr& conjunct, const OuterSource& source, const Catalog& catalog,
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
  return inner != nullptr && subquery_reads_outer_source(sub, source, catalog) &&
         !correlation_keys_of(sub, *inner, source).empty() &&
         !has_extra_correlated_conjuncts(sub, source, *inner);
}

// Every conjunct that holds a subquery is a keyed EXISTS. Any other subquery conjunct
// (IN, a scalar comparison, an EXISTS of another shape) keeps the whole WHERE per
// candidate, so its conjuncts run on every row in the order they are written.
bool can_decorrelate_row_filter(const Expr& where, const OuterSource& source,
                                const Catalog& catalog, const CteScope& ctes) {
  for (const Expr* conjunct : split_conjuncts(where)) {
    if (contains_subquery(*conjunct) && !is_keyed_exists(*conjunct, source, catalog, ctes)) {
      return false;
    }
  }
  return true;
}

SqlResult<std::optional<Expr>> decorrelate_candidates(const CandidateSource& s, const Expr& where,
                                                      std::vector<Row>& rows) {
  const LookupContext ctx{&s.from, &s.catalog, s.from.cancel()};
  return decorrelate_conjuncts(ctx, s.ctes, where, s.source, rows);
}

// A candidate's values hold its primary key, so the rows the lookups keep are matched
// back to their candidates by value, in one walk.
SqlResult<std::optional<Expr>> decorrelate_candidates(const CandidateSource& s, const Expr& where,
                                                      std::vector<KeyedRow>& candidates) {
  std::vector<Row> rows;
  rows.reserve(candidates.size());
  for (const KeyedRow& candidate : candidates) rows.push_back(candidate.values);
  auto residual = decorrelate_candidates(s, where, rows);
  if (!residual) return std::unexpected(std::move(residual.error()));
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < candidates.size() && next < rows.size(); ++i) {
    if (!std::ranges::equal(candidates[i].values, rows[next], identical)) continue;
    ++next;
    if (kept != i) candidates[kept] = std::move(candidates[i]);
    ++kept;
  }
  candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end());
  return residual;
}

// The candidates the WHERE keeps, in order, and the conjuncts left for the caller: the
// keyed EXISTS conjuncts answered ahead leave the others; a WHERE judged whole leaves
// nothing.
template <class Candidate>
SqlResult<std::optional<Expr>> judge_candidates(const CandidateSource& s, const Expr& where,
                                                std::vector<Candidate>& candidates) {
  // With a lazy subquery nothing runs ahead of the rows: the branch holding it may be
  // the only thing that fails.
  if (has_lazy_subquery(where)) {
    if (auto r = keep_passing(s, where, candidates); !r) {
      return std::unexpected(std::move(r.error()));
    }
    return std::optional<Expr>();
  }
  const BindEnvironment env{&s.catalog, &s.ctes, &s.slots.scope, s.from.cancel()};
  SubqueryRunner once = unless_reading_scope(env, subquery_runner_for(s.from, s.catalog, s.ctes));
  auto applied = apply_subqueries(where, once);
  if (!applied) return std::unexpected(std::move(applied.error()));
  if (!contains_subquery(*applied)) return std::optional<Expr>(std::move(*applied));
  // No conjunct narrows the rows another one sees unless it is a keyed EXISTS answered
  // ahead of the rest.
  if (can_decorrelate_row_filter(*applied, s.source, s.catalog, s.ctes)) {
    return decorrelate_candidates(s, *applied, candidates);
  }
  if (auto r = keep_passing(s, std::move(*applied), candidates); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return std::optional<Expr>();
}

}  // namespace

SqlResult<Chosen> target_rows_with_subqueries(txn::WriteTxn& txn, const Catalog& catalog,
                                              const TableSchema& table, const Expr* where) {
  if (where == nullptr || !contains_subquery(*where)) return Chosen();
  const TableReader from(txn, txn.cancel.get());
  const CteScope ctes;
  SubquerySlots slots = target_table_slots(catalog, ctes, table, from.cancel());
  slots.reader = &from;
  if (!has_lazy_subquery(*where)) {
    const BindEnvironment env{&catalog, &ctes, &slots.scope, from.cancel()};
    auto reads = subqueries_read_scope(env, *where);
    if (!reads) return std::unexpected(std::move(reads.error()));
    if (!*reads) return Chosen();
  }
  auto candidates = collect_target_rows(txn, table, nullptr);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  const CandidateSource source{from, catalog, ctes, OuterSource{&table, std::nullopt}, slots};
  auto residual = judge_candidates(source, *where, *candidates);
  if (!residual) return std::unexpected(std::move(residual.error()));
  if (*residual) {
    if (auto r = keep_passing(source, std::move(**residual), *candidates); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return Chosen(std::move(*candidates));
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

SqlResult<std::optional<Expr>> filter_rows_with_subqueries(
    const TableReader& from, const Catalog& catalog, const CteScope& ctes, const Expr& where,
    const OuterSource& source, const CorrelationScope& scope, std::vector<Row>& rows) {
  SubquerySlots slots;
  slots.catalog = &catalog;
  slots.ctes = &ctes;
  slots.scope = scope;
  slots.cancel = from.cancel();
  slots.base = source.table->columns.size();
  slots.reader = &from;
  return judge_candidates(CandidateSource{from, catalog, ctes, source, slots}, where, rows);
}

}  // namespace keldorn::sql
