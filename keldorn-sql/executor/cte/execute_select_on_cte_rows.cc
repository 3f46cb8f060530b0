#include "keldorn-sql/executor/cte/execute_select_on_cte_rows.h"

#include "keldorn-sql/executor/aggregate/evaluate_aggregates.h"
#include "keldorn-sql/executor/select/select_pipeline.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/relation/relation_schema.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {

namespace {

bool holds_subquery(const SelectStmt& stmt) {
  bool found = false;
  visit_select_exprs(stmt, [&](const Expr& e) {
    found = is_subquery_node(e);
    return !found;
  });
  return found;
}

bool holds_window(const SelectStmt& stmt) {
  for (const SelectItem& item : stmt.columns) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    bool found = false;
    visit_expr_tree(item.expr, [&](const Expr& e) {
      found = e.kind() == Expr::Kind::WindowFunction;
      return !found;
    });
    if (found) return true;
  }
  return false;
}

// The entry's rows stay shared with the WITH scope; the stages consume their own copy.
SqlResult<std::vector<Row>> copy_rows(const QueryResult& cte, const buffer::CancelFlag* cancel) {
  std::vector<Row> rows;
  rows.reserve(cte.rows.size());
  for (std::size_t i = 0; i < cte.rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    rows.push_back(cte.rows[i]);
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return rows;
}

}  // namespace

SqlResult<QueryResult> execute_select_on_cte_rows(const SelectStmt& stmt, const QueryResult& cte,
                                                  std::span<const Collation> collations,
                                                  const buffer::CancelFlag* cancel) {
  std::string source = stmt.from_alias ? *stmt.from_alias : stmt.from.value_or(std::string());
  auto schema = build_relation_schema(std::move(source), cte.columns, collations);
  if (!schema) return std::unexpected(std::move(schema.error()));
  if (holds_subquery(stmt)) {
    return std::unexpected(
        not_available_yet("subqueries over a common table expression", kSubquerySubsystem));
  }
  SelectRowsContext context;
  context.input_columns = schema->columns;
  context.stmt = &stmt;
  context.row_width = schema->columns.size();
  context.cancel = cancel;
  auto rows = copy_rows(cte, cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (holds_window(stmt) || !is_aggregated_select(stmt)) {
    return run_select_pipeline(std::move(*rows), context);
  }
  if (stmt.where_clause) {
    if (auto kept = filter_rows_by_where(*rows, *stmt.where_clause, context); !kept) {
      return std::unexpected(std::move(kept.error()));
    }
  }
  context.where_applied = true;
  return evaluate_aggregates(std::move(*rows), context);
}

}  // namespace keldorn::sql
