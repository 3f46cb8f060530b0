#include "keldorn-sql/executor/correlated/select_with_subqueries.h"

#include <utility>

#include "keldorn-sql/executor/correlated/decorrelate_select_list.h"
#include "keldorn-sql/executor/correlated/decorrelate_where.h"
#include "keldorn-sql/executor/correlated/from_items.h"
#include "keldorn-sql/executor/correlated/materialize_subqueries.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/probe_walk.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/plan_table_access.h"
#include "keldorn-sql/relation/relation_schema.h"

namespace keldorn::sql {
namespace {

// The joined row's scope: each source under its label, its columns after those before it.
CorrelationScope label_joined_columns(std::span<const JoinSource> sources) {
  CorrelationScope scope;
  for (const JoinSource& s : sources) add_scope_source(scope, {s.qualifier}, s.table->columns);
  return scope;
}

bool has_scalar_subquery_item(const SelectStmt& select) {
  for (const SelectItem& item : select.columns) {
    if (item.kind == SelectItem::Kind::Expr && item.expr.kind() == Expr::Kind::ScalarSubquery) {
      return true;
    }
  }
  return false;
}

// Whether the statement has something to decorrelate: a correlated WHERE conjunct, or,
// with no WHERE conjunct holding a subquery, a scalar subquery item.
bool decorrelates(bool where_correlated, bool where_has_subqueries, const SelectStmt& select) {
  return where_correlated || (!where_has_subqueries && has_scalar_subquery_item(select));
}

// How far the WHERE went while the rows were read: its conjuncts classified into probes
// ahead of the rows, and whether the read already applied the conjuncts without
// subqueries and the probes.
struct ReadState {
  std::optional<WhereProbes> classified;
  bool probed = false;
};

// The correlated subqueries that can be answered from one read of their inner table,
// taken out of the statement: WHERE conjuncts filter the rows (after the conjuncts
// without subqueries, as per row), select items become computed columns.
SqlResult<void> decorrelate(const TableReader& from, const Catalog& catalog, const CteScope& ctes,
                            const TableSchema& table, std::optional<Expr> plain,
                            std::optional<Expr> with_subqueries, SelectStmt& select,
                            ProducedRows& input, ReadState read) {
  const OuterSource outer{&table, select.from_alias};
  const LookupContext ctx{&from, &catalog, from.cancel()};
  if (read.probed) {
    select.where_clause = join_conjuncts(std::move(read.classified->residual));
  } else {
    const bool where_correlated =
        with_subqueries && has_correlated_conjunct(*with_subqueries, outer, catalog);
    if (!decorrelates(where_correlated, with_subqueries.has_value(), select)) return {};
    if (plain) {
      SelectRowsContext context;
      context.input_columns = input.columns;
      context.stmt = &select;
      context.row_width = input.columns.size();
      context.cancel = from.cancel();
      if (auto r = filter_rows_by_where(input.rows, *plain, context); !r) return r;
    }
    select.where_clause = std::move(with_subqueries);
    if (where_correlated) {
      auto residual =
          read.classified
              ? decorrelate_classified_conjuncts(ctx, ctes, std::move(*read.classified), outer,
                                                 input.rows)
              : decorrelate_conjuncts(ctx, ctes, *select.where_clause, outer, input.rows);
      if (!residual) return std::unexpected(std::move(residual.error()));
      select.where_clause = std::move(*residual);
    }
  }
  if (select.where_clause) return {};
  return decorrelate_select_list(ctx, ctes, outer, select, input.rows, input.columns);
}

// The WHERE's top-level conjuncts that hold no subquery, and the others, each AND-ed in
// their order.
struct SubqueryWhereSplit {
  std::optional<Expr> plain;
  std::optional<Expr> with_subqueries;
};

SubqueryWhereSplit split_where_by_subquery(const SelectStmt& select) {
  std::vector<Expr> plain, with_subqueries;
  if (select.where_clause) {
    for (const Expr* conjunct : split_conjuncts(*select.where_clause)) {
      (contains_subquery(*conjunct) ? with_subqueries : plain).push_back(*conjunct);
    }
  }
  return SubqueryWhereSplit{join_conjuncts(std::move(plain)),
                            join_conjuncts(std::move(with_subqueries))};
}

// The statement over the rows of its one source (all of them, or those a plan over the
// plain conjuncts narrowed them to): the decorrelated subqueries answered first, the
// others per row.
SqlResult<QueryResult> select_on_source_rows(const TableReader& from, const Catalog& catalog,
                                             const SelectStmt& select, const CteScope& ctes,
                                             const TableSchema& source, SubqueryWhereSplit where,
                                             std::vector<Row> rows, CorrelationScope scope,
                                             ReadState read = {}) {
  SelectStmt statement = select;
  ProducedRows input{std::move(rows), source.columns};
  if (auto r = decorrelate(from, catalog, ctes, source, std::move(where.plain),
                           std::move(where.with_subqueries), statement, input, std::move(read));
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  RowsStatement env{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes),
                    &from};
  return execute_select_on_rows(env, std::move(statement), std::move(scope), std::move(input));
}

// Whether a conjunct that became no probe compares with a scalar subquery that filters
// the rows between the probes: the probes then cannot all run as the rows are read.
bool has_scalar_to_decorrelate(const WhereProbes& probes, const OuterSource& outer,
                               const Catalog& catalog, const CteScope& ctes) {
  for (const Expr& conjunct : probes.residual) {
    if (may_decorrelate_scalar(conjunct, outer, catalog, ctes)) return true;
  }
  return false;
}

// The rows of the one table, found through the WHERE conjuncts that hold no subquery;
// the statement's subqueries then run per row, those that can be decorrelated once.
// When those conjuncts plan no narrower read than the whole table and some correlated
// EXISTS or IN becomes a probe, the probes run on the stored entries as they are read.
SqlResult<QueryResult> select_with_correlated_subqueries(
    const TableReader& from, const Catalog& catalog, const SelectStmt& select, const CteScope& ctes,
    const TableSchema& table, CorrelationScope scope) {
  SubqueryWhereSplit where = split_where_by_subquery(select);
  ScanPlan plan = plan_table_access(table, where.plain ? &*where.plain : nullptr, true);
  const OuterSource outer{&table, select.from_alias};
  ReadState read;
  if (plan.is<ScanPlan::FullScan>() && where.with_subqueries &&
      has_correlated_conjunct(*where.with_subqueries, outer, catalog)) {
    const ColumnMap outer_columns = build_column_map(table.columns);
    const LookupContext ctx{&from, &catalog, from.cancel()};
    // A failure here, or in the walk, may not be the first in conjunct order (an earlier
    // conjunct could have removed the row, or failed on another): the rows are then read
    // as they are and the conjuncts applied one at a time, which reports the first.
    auto probes = classify_where_probes(ctx, ctes, *where.with_subqueries, outer, outer_columns);
    if (probes) read.classified = std::move(*probes);
    if (read.classified && !read.classified->empty() &&
        !has_scalar_to_decorrelate(*read.classified, outer, catalog, ctes)) {
      auto rows = walk_with_probes(from, table, where.plain ? &*where.plain : nullptr,
                                   *read.classified, outer_columns, outer);
      if (rows) {
        read.probed = true;
        return select_on_source_rows(from, catalog, select, ctes, table, std::move(where),
                                     std::move(*rows), std::move(scope), std::move(read));
      }
    }
  }
  auto rows = read_table_rows(from, table, plan);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return select_on_source_rows(from, catalog, select, ctes, table, std::move(where),
                               std::move(*rows), std::move(scope), std::move(read));
}

}  // namespace

SqlResult<QueryResult> select_with_subqueries(const TableReader& from, const Catalog& catalog,
                                              const SelectStmt& select, const CteScope& ctes,
                                              const TableSchema& table, StrategyChoice choice) {
  CorrelationScope scope;
  if (select.joins.empty()) {
    scope = scope_for_source(*select.from, select.from_alias, table.columns);
  } else {
    auto sources = resolve_join_sources(catalog, select);
    if (!sources) return std::unexpected(std::move(sources.error()));
    scope = label_joined_columns(*sources);
  }
  BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
  auto per_row = needs_row_subqueries(env, select);
  if (!per_row) return std::unexpected(std::move(per_row.error()));
  if (!*per_row) {
    SubqueryRunner runner = standard_runner(subquery_runner_for(from, catalog, ctes));
    auto materialized = materialize_subqueries(select, runner);
    if (!materialized) return std::unexpected(std::move(materialized.error()));
    if (!select_contains_subquery(*materialized)) {
      return execute_select(from, catalog, *materialized, ctes, choice);
    }
  }
  if (!select.joins.empty()) return evaluate_from_items(from, catalog, select, ctes);
  return select_with_correlated_subqueries(from, catalog, select, ctes, table, std::move(scope));
}

SqlResult<QueryResult> select_without_from(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes) {
  CorrelationScope scope;
  add_scope_source(scope, {}, std::span<const ColumnSchema>());
  RowsStatement statement{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes),
                          &from};
  std::vector<Row> one_empty_row(1);
  return execute_select_on_rows(statement, select, std::move(scope),
                                ProducedRows{std::move(one_empty_row), {}});
}

SqlResult<QueryResult> select_entry_with_subqueries(const TableReader& from, const Catalog& catalog,
                                                    const SelectStmt& select, const CteScope& ctes,
                                                    const MaterializedCte& entry) {
  if (!select.joins.empty() || !select.from_column_aliases.empty() || !select.from) {
    return evaluate_from_items(from, catalog, select, ctes);
  }
  auto source = build_relation_schema(ascii_lower(*select.from), entry.columns, entry.collations);
  if (!source) return std::unexpected(std::move(source.error()));
  CorrelationScope scope = scope_for_source(*select.from, select.from_alias, source->columns);
  BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
  auto per_row = needs_row_subqueries(env, select);
  if (!per_row) return std::unexpected(std::move(per_row.error()));
  SubqueryWhereSplit where = split_where_by_subquery(select);
  const OuterSource outer{&*source, select.from_alias};
  const bool where_correlated =
      where.with_subqueries && has_correlated_conjunct(*where.with_subqueries, outer, catalog);
  if (!*per_row || !decorrelates(where_correlated, where.with_subqueries.has_value(), select)) {
    return evaluate_from_items(from, catalog, select, ctes);
  }
  auto rows = clone_rows_interruptible(entry.rows, from.cancel());
  if (!rows) return std::unexpected(std::move(rows.error()));
  return select_on_source_rows(from, catalog, select, ctes, *source, std::move(where),
                               std::move(*rows), std::move(scope));
}

}  // namespace keldorn::sql
