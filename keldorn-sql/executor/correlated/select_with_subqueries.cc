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
#include "keldorn-sql/types/cancellation_poll.h"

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

// The WHERE's top-level conjuncts that hold no subquery, and the others, each AND-ed in
// their order.
struct SubqueryWhereSplit {
  std::optional<Expr> plain;
  std::optional<Expr> with_subqueries;
};

SubqueryWhereSplit split_where_by_subquery(const std::optional<Expr>& where) {
  std::vector<Expr> plain, with_subqueries;
  if (where) {
    for (const Expr* conjunct : split_conjuncts(*where)) {
      (contains_subquery(*conjunct) ? with_subqueries : plain).push_back(*conjunct);
    }
  }
  return SubqueryWhereSplit{join_conjuncts(std::move(plain)),
                            join_conjuncts(std::move(with_subqueries))};
}

// The statement over the rows of its one source and the part of the WHERE the read of
// them left: its conjuncts without subqueries filter the rows first, the others run per
// row with the rest of the statement. With no WHERE left, the select items that can be
// decorrelated become computed columns first.
SqlResult<QueryResult> select_on_source_rows(const TableReader& from, const Catalog& catalog,
                                             const SelectStmt& select, const CteScope& ctes,
                                             const TableSchema& source,
                                             std::optional<Expr> remaining, std::vector<Row> rows,
                                             CorrelationScope scope) {
  SelectStmt statement = select;
  ProducedRows input{std::move(rows), source.columns};
  SubqueryWhereSplit where = split_where_by_subquery(remaining);
  if (where.plain) {
    SelectRowsContext context;
    context.input_columns = input.columns;
    context.stmt = &statement;
    context.row_width = input.columns.size();
    context.cancel = from.cancel();
    if (auto r = filter_rows_by_where(input.rows, *where.plain, context); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  statement.where_clause = std::move(where.with_subqueries);
  if (!statement.where_clause) {
    if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
    const OuterSource outer{&source, select.from_alias};
    const LookupContext ctx{&from, &catalog, from.cancel()};
    if (auto r = decorrelate_select_list(ctx, ctes, outer, statement, input.rows, input.columns);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  RowsStatement env{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes),
                    &from};
  return execute_select_on_rows(env, std::move(statement), std::move(scope), std::move(input));
}

// The rows of the one table and the part of the WHERE their read left. With no
// correlated conjunct, the WHERE's conjuncts without subqueries plan the read. Otherwise
// every row is read and the correlated conjuncts that can be answered once go first,
// before any other conjunct sees a row: the [NOT] EXISTS and IN conjuncts that become
// probes run as the stored entries are read, and when none does, each comparison with a
// scalar subquery filters the rows in conjunct order. The rest follows per row.
SqlResult<QueryResult> select_with_correlated_subqueries(
    const TableReader& from, const Catalog& catalog, const SelectStmt& select, const CteScope& ctes,
    const TableSchema& table, CorrelationScope scope) {
  const OuterSource outer{&table, select.from_alias};
  if (!select.where_clause || !has_correlated_conjunct(*select.where_clause, outer, catalog)) {
    SubqueryWhereSplit where = split_where_by_subquery(select.where_clause);
    ScanPlan plan = plan_table_access(table, where.plain ? &*where.plain : nullptr, true);
    auto rows = read_table_rows(from, table, plan);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return select_on_source_rows(from, catalog, select, ctes, table, select.where_clause,
                                 std::move(*rows), std::move(scope));
  }
  const ColumnMap outer_columns = build_column_map(table.columns);
  const LookupContext ctx{&from, &catalog, from.cancel()};
  auto probes = classify_where_probes(ctx, ctes, *select.where_clause, outer, outer_columns);
  if (!probes) return std::unexpected(std::move(probes.error()));
  if (!probes->empty()) {
    auto rows = walk_with_probes(from, table, *probes, outer_columns, outer);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return select_on_source_rows(from, catalog, select, ctes, table,
                                 join_conjuncts(std::move(probes->residual)), std::move(*rows),
                                 std::move(scope));
  }
  auto rows = read_table_rows(from, table, ScanPlan{ScanPlan::FullScan{}});
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto remaining = decorrelate_classified_conjuncts(ctx, ctes, std::move(*probes), outer, *rows);
  if (!remaining) return std::unexpected(std::move(remaining.error()));
  return select_on_source_rows(from, catalog, select, ctes, table, std::move(*remaining),
                               std::move(*rows), std::move(scope));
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
  const OuterSource outer{&*source, select.from_alias};
  const bool where_correlated =
      select.where_clause && has_correlated_conjunct(*select.where_clause, outer, catalog);
  const bool where_has_subqueries = select.where_clause && contains_subquery(*select.where_clause);
  if (!*per_row || !decorrelates(where_correlated, where_has_subqueries, select)) {
    return evaluate_from_items(from, catalog, select, ctes);
  }
  auto rows = clone_rows_interruptible(entry.rows, from.cancel());
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The correlated conjuncts that can be answered once go first, in conjunct order,
  // before any other conjunct sees a row.
  std::optional<Expr> remaining = select.where_clause;
  if (where_correlated) {
    const LookupContext ctx{&from, &catalog, from.cancel()};
    auto left = decorrelate_conjuncts(ctx, ctes, *select.where_clause, outer, *rows);
    if (!left) return std::unexpected(std::move(left.error()));
    remaining = std::move(*left);
  }
  return select_on_source_rows(from, catalog, select, ctes, *source, std::move(remaining),
                               std::move(*rows), std::move(scope));
}

}  // namespace keldorn::sql
