// The rest of a SELECT over rows an earlier step produced (a FROM-less row, a derived
// table, a join, a table read for a correlated statement): every subquery of the
// statement becomes a slot answered per row (an uncorrelated one runs once, through the
// slot's cache), the WHERE conjuncts without subqueries filter the rows before any
// subquery runs, and the grouping and projection stage does the rest.
#pragma once

#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/correlated/correlation_scope.h"
#include "keldorn-sql/executor/correlated/subquery_runner.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

struct ProducedRows {
  std::vector<Row> rows;              // each as wide as `columns`
  std::vector<ColumnSchema> columns;  // names as the statement reads them
};

struct RowsStatement {
  const Catalog* catalog = nullptr;
  const CteScope* ctes = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
  InnerSubqueryRunner runner;
  // What the runner reads, when a point read may answer a subquery directly.
  const TableReader* reader = nullptr;
};

SqlResult<QueryResult> execute_select_on_rows(const RowsStatement& env, SelectStmt select,
                                              CorrelationScope scope, ProducedRows input);

// ((e1 AND e2) AND e3) ...; none for an empty list.
std::optional<Expr> join_conjuncts(std::vector<Expr> conjuncts);

}  // namespace keldorn::sql
