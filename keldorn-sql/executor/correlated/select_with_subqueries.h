// A SELECT over base tables (or the rows of its one FROM source) whose expressions hold
// subqueries. When none of them reads the statement's rows (and none sits under CASE
// or COALESCE) they run once, ahead of the rows, and the rewritten statement takes the
// ordinary routes. Otherwise the rows are read first and the other subqueries are
// answered per row. On a read snapshot that read is a planned scan over the WHERE's
// subquery-free conjuncts when no top-level conjunct is correlated, else the whole
// table, the correlated conjuncts that can be decorrelated answered before any other.
// Inside a write transaction (a SELECT after BEGIN, the source of INSERT ... SELECT,
// the subqueries of a data-changing statement) one table is read whole and its WHERE
// judged on every row, as an UPDATE's or DELETE's is. Joins go through the FROM-item
// path.
#pragma once

#include <string>
#include <vector>

#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/select/execute_select.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"

namespace keldorn::sql {

SqlResult<QueryResult> select_with_subqueries(const TableReader& from, const Catalog& catalog,
                                              const SelectStmt& select, const CteScope& ctes,
                                              const TableSchema& table, StrategyChoice choice);

// The rows of a SELECT's one FROM source, produced already (a WITH entry, a derived
// table, a view's rows, a table function's), under the name the statement reads it by.
struct SourceRows {
  std::string name;      // as written
  TableSchema relation;  // the rows' columns, named as the statement reads them
  std::vector<Row> rows;
};

// A SELECT over such rows whose expressions hold subqueries, answered as over a table
// holding those rows: subqueries that read no row run once; inside a write transaction
// the WHERE is judged on every row; otherwise its correlated conjuncts that can be are
// decorrelated over all the rows before any other conjunct sees one.
SqlResult<QueryResult> select_source_rows_with_subqueries(const TableReader& from,
                                                          const Catalog& catalog,
                                                          const SelectStmt& select,
                                                          const CteScope& ctes, SourceRows source);

// A SELECT without FROM whose items hold subqueries: one empty row.
SqlResult<QueryResult> select_without_from(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const CteScope& ctes);

}  // namespace keldorn::sql
