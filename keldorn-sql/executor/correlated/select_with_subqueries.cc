#include "keldorn-sql/executor/correlated/select_with_subqueries.h"

#include <utility>

#include "keldorn-sql/executor/correlated/decorrelate_select_list.h"
#include "keldorn-sql/executor/correlated/decorrelate_where.h"
#include "keldorn-sql/executor/correlated/from_items.h"
#include "keldorn-sql/executor/correlated/materialize_subqueries.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/probe_walk.h"
#include "keldorn-sql/executor/correlated/row_filter_subqueries.h"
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

// Inside a write transaction: every row of the one source, kept by its WHERE judged on
// each row (keyed EXISTS conjuncts ahead of the rest, else the whole WHERE on every row),
// then the rest of the statement per row over the rows kept.
SqlResult<QueryResult> select_rows_judged_whole(const TableReader& from, const Catalog& catalog,
                                                const SelectStmt& select, const CteScope& ctes,
                                                const TableSchema& source, std::vector<Row> rows,
                                                CorrelationScope scope) {
  SelectStmt statement = select;
  if (select.where_clause) {
    const OuterSource outer{&source, select.from_alias};
    auto left =
        filter_rows_with_subqueries(from, catalog, ctes, *select.where_clause, outer, scope, rows);
    if (!left) return std::unexpected(std::move(left.error()));
    statement.where_clause = std::move(*left);
  }
  RowsStatement env{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes),
                    &from};
  return execute_select_on_rows(env, std::move(statement), std::move(scope),
                                ProducedRows{std::move(rows), source.columns});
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
  if (from.write_transaction() != nullptr) {
    auto rows = read_table_rows(from, table, ScanPlan{ScanPlan::FullScan{}});
    if (!rows) return std::unexpected(std::move(rows.error()));
    return select_rows_judged_whole(from, catalog, select, ctes, table, std::move(*rows),
                                    std::move(scope));
  }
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

SqlResult<QueryResult> select_source_rows_with_subqueries(const TableReader& from,
                                                          const Catalog& catalog,
                                                          const SelectStmt& select,
                                                          const CteScope& ctes, SourceRows source) {
  CorrelationScope scope =
      scope_for_source(source.name, select.from_alias, source.relation.columns);
  BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
  auto per_row = needs_row_subqueries(env, select);
  if (!per_row) return std::unexpected(std::move(per_row.error()));
  std::vector<Row>& rows = source.rows;
  if (!*per_row) {
    SubqueryRunner runner = standard_runner(subquery_runner_for(from, catalog, ctes));
    auto materialized = materialize_subqueries(select, runner);
    if (!materialized) return std::unexpected(std::move(materialized.error()));
    if (!select_contains_subquery(*materialized)) {
      RowsStatement statement{&catalog, &ctes, from.cancel(),
                              subquery_runner_for(from, catalog, ctes), &from};
      return execute_select_on_rows(statement, std::move(*materialized), std::move(scope),
                                    ProducedRows{std::move(rows), source.relation.columns});
    }
  }
  if (from.write_transaction() != nullptr) {
    return select_rows_judged_whole(from, catalog, select, ctes, source.relation, std::move(rows),
                                    std::move(scope));
  }
  // The correlated conjuncts that can be answered once go first, before any other
  // conjunct sees a row, chosen as for a table's rows.
  const OuterSource outer{&source.relation, select.from_alias};
  std::optional<Expr> remaining = select.where_clause;
  if (select.where_clause && has_correlated_conjunct(*select.where_clause, outer, catalog)) {
    const LookupContext ctx{&from, &catalog, from.cancel()};
    auto left = decorrelate_where_over_rows(ctx, ctes, *select.where_clause, outer, rows);
    if (!left) return std::unexpected(std::move(left.error()));
    remaining = std::move(*left);
  }
  return select_on_source_rows(from, catalog, select, ctes, source.relation, std::move(remaining),
                               std::move(rows), std::move(scope));
}

}  // namespace keldorn::sql
