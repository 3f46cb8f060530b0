/*
 * Turns materialised entry rows into a query result by building a schema over them, copying them
 * and choosing one of two stages. The row context carries the statement, columns and cancel flag
 * to whichever stage runs.
 */
#include "keldorn-sql/executor/cte/execute_select_on_cte_rows.h"

#include "keldorn-sql/executor/cte/cte_references.h"
#include "keldorn-sql/executor/helpers/evaluate_aggregates.h"
#include "keldorn-sql/executor/helpers/evaluate_window_functions.h"
#include "keldorn-sql/executor/helpers/select_pipeline.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/relation/relation_schema.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<QueryResult> execute_select_on_cte_rows(const SelectStmt& stmt,
                                                  const MaterializedCte& cte,
                                                  const buffer::CancelFlag* cancel) {
  std::string source = stmt.from_alias ? *stmt.from_alias : stmt.from.value_or(std::string());
  auto schema = build_relation_schema(std::move(source), cte.columns, cte.collations);
  if (!schema) return std::unexpected(std::move(schema.error()));
  // Callers must route statements with subqueries elsewhere, so reaching this error means a wrong
  // dispatch and not bad SQL.
  if (select_has_subquery(stmt)) {
    return std::unexpected(SqlError::plan(
        "a subquery over WITH entry rows outside the FROM-item path (internal error)"));
  }
  SelectRowsContext context;
  context.input_columns = schema->columns;
  context.stmt = &stmt;
  context.row_width = schema->columns.size();
  context.cancel = cancel;
  // The stages take ownership of their rows, while the entry is const and may be read again by
  // another reference.
  auto rows = clone_rows_interruptible(cte.rows, cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // This path leaves WHERE unapplied and where_applied unset, so the filtering falls to the
  // general stage.
  if (select_has_window_call(stmt) || !is_aggregated_select(stmt)) {
    return execute_group_by(std::move(*rows), context);
  }
  if (stmt.where_clause) {
    if (auto kept = filter_rows_by_where(*rows, *stmt.where_clause, context); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  // Set even without a WHERE, as there is then nothing left to filter.
  context.where_applied = true;
  return evaluate_aggregates(std::move(*rows), context);
}

}  // namespace keldorn::sql
