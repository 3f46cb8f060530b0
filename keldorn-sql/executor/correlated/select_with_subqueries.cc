#include "keldorn-sql/executor/correlated/select_with_subqueries.h"

#include <utility>

#include "keldorn-sql/executor/correlated/from_items.h"
#include "keldorn-sql/executor/correlated/materialize_subqueries.h"
#include "keldorn-sql/executor/correlated/outer_refs.h"
#include "keldorn-sql/executor/correlated/run_subquery.h"
#include "keldorn-sql/executor/correlated/select_on_rows.h"
#include "keldorn-sql/executor/join/join_sources.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/planner/conjuncts.h"
#include "keldorn-sql/planner/plan_table_access.h"

namespace keldorn::sql {
namespace {

bool still_has_subquery(const SelectStmt& select) {
  bool found = false;
  visit_select_exprs(select, [&](const Expr& e) {
    found = contains_subquery(e);
    return !found;
  });
  return found;
}

CorrelationScope scope_of_joins(std::span<const JoinSource> sources) {
  CorrelationScope scope;
  for (const JoinSource& s : sources) add_scope_source(scope, {s.qualifier}, s.table->columns);
  return scope;
}

// The rows of the one table, found through the WHERE conjuncts that hold no subquery;
// the statement's subqueries then run per row.
SqlResult<QueryResult> select_rows_then_subqueries(const TableReader& from, const Catalog& catalog,
                                                   const SelectStmt& select, const CteScope& ctes,
                                                   const TableSchema& table,
                                                   CorrelationScope scope) {
  std::vector<Expr> plain;
  if (select.where_clause) {
    for (const Expr* conjunct : split_conjuncts(*select.where_clause)) {
      if (!contains_subquery(*conjunct)) plain.push_back(*conjunct);
    }
  }
  std::optional<Expr> filter = join_conjuncts(std::move(plain));
  ScanPlan plan = plan_table_access(table, filter ? &*filter : nullptr, true);
  auto rows = read_table_rows(from, table, plan);
  if (!rows) return std::unexpected(std::move(rows.error()));
  RowsStatement statement{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes)};
  return execute_select_on_rows(statement, select, std::move(scope),
                                ProducedRows{std::move(*rows), table.columns});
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
    scope = scope_of_joins(*sources);
  }
  BindEnvironment env{&catalog, &ctes, &scope, from.cancel()};
  auto per_row = needs_row_subqueries(env, select);
  if (!per_row) return std::unexpected(std::move(per_row.error()));
  if (!*per_row) {
    SubqueryRunner runner = standard_runner(subquery_runner_for(from, catalog, ctes));
    auto materialized = materialize_subqueries(select, runner);
    if (!materialized) return std::unexpected(std::move(materialized.error()));
    if (!still_has_subquery(*materialized)) {
      return execute_select(from, catalog, *materialized, ctes, choice);
    }
  }
  if (!select.joins.empty()) return select_over_from_items(from, catalog, select, ctes);
  return select_rows_then_subqueries(from, catalog, select, ctes, table, std::move(scope));
}

SqlResult<QueryResult> select_without_from(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes) {
  CorrelationScope scope;
  add_scope_source(scope, {}, std::span<const ColumnSchema>());
  RowsStatement statement{&catalog, &ctes, from.cancel(), subquery_runner_for(from, catalog, ctes)};
  std::vector<Row> one_empty_row(1);
  return execute_select_on_rows(statement, select, std::move(scope),
                                ProducedRows{std::move(one_empty_row), {}});
}

}  // namespace keldorn::sql
