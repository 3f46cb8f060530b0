/*
 * Runs a subquery through the ordinary execute_select path and repackages its result as
 * SubqueryRows. subquery_runner_for wraps run_select in a callable, so code that holds only the
 * runner can start a SELECT without knowing the reader, catalog or CTE scope behind it.
 */
#include "keldorn-sql/executor/correlated/run_subquery.h"

#include <utility>

#include "keldorn-sql/executor/helpers/infer_output_collations.h"
#include "keldorn-sql/executor/select/execute_select.h"

namespace keldorn::sql {

SubqueryRows build_query_result(const Catalog& catalog, const CteScope& ctes,
                                const SelectStmt& select, QueryResult result) {
  SubqueryRows rows;
  SelectBody body{Box<SelectStmt>(select)};
  // Comes before the moves below because it takes the column count from result.columns, which has
  // an unspecified size once moved from.
  rows.column_collations = infer_output_collations(catalog, body, ctes, result.columns.size());
  rows.columns = std::move(result.columns);
  rows.rows = std::move(result.rows);
  return rows;
}

SqlResult<SubqueryRows> run_select(const TableReader& from, const Catalog& catalog,
                                   const CteScope& ctes, const SelectStmt& select) {
  auto result = execute_select(from, catalog, select, ctes);
  if (!result) return std::unexpected(std::move(result.error()));
  return build_query_result(catalog, ctes, select, std::move(*result));
}

InnerSubqueryRunner subquery_runner_for(const TableReader& from, const Catalog& catalog,
                                        const CteScope& ctes) {
  return [&from, &catalog, &ctes](const SelectStmt& select) {
    return run_select(from, catalog, ctes, select);
  };
}

}  // namespace keldorn::sql
