// A SELECT whose FROM is stored tables joined left-deep, on a read snapshot or inside a
// write transaction: each table is read in primary-key order and joined to the rows so
// far; the first join learns whether the left rows are ordered by a one-column key. The
// first table's read may be narrowed by the WHERE clause (see first_table_read.h) and a
// small left side may read its partners by primary key (see point_read_join.h); neither
// changes the rows or their order. The joined rows and their layout then go to the
// grouping and projection stage the caller hands in. With needed columns each table
// decodes only its listed columns and the last join, when its ON condition is its key
// equalities alone, builds only the `output` positions; the layout is then cut to them.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/helpers/join_sources.h"
#include "keldorn-sql/executor/helpers/select_rows_context.h"
#include "keldorn-sql/executor/helpers/table_rows.h"
#include "keldorn-sql/executor/join/join_needed_columns.h"
#include "keldorn-sql/executor/join/point_read_join.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinedTables {
  std::vector<Row> rows;
  std::vector<ColumnSchema> columns;
  // The first table's read answered the whole WHERE clause exactly.
  bool where_applied = false;
  // The WHERE conjuncts (pointers into it) the joins' keys decided for every row.
  std::vector<const Expr*> where_decided;
};

// The optional routes a chain may take; tests force them to compare the outcomes.
struct JoinRoutes {
  PointReads point_reads = PointReads::Auto;
  bool narrow_first_table = true;
  bool prune_columns = true;
};

// `where` (may be null) narrows the first table's read and gives a join without an ON
// condition its keys; the caller runs it unless the result says the read answered it,
// and may leave out the conjuncts the result says the keys decided.
SqlResult<JoinedTables> join_stored_tables(const TableReader& from,
                                           std::span<const JoinClause> joins,
                                           std::span<const JoinSource> sources, const Expr* where,
                                           JoinRoutes routes = {},
                                           const JoinNeededColumns* needed = nullptr);

// The rest of the SELECT over produced rows (WHERE, grouping, ordering, projection).
using SelectRowsStage =
    std::function<SqlResult<QueryResult>(std::vector<Row>, const SelectRowsContext&)>;

SqlResult<QueryResult> execute_join_select(const TableReader& from, const Catalog& catalog,
                                           const SelectStmt& select, const SelectRowsStage& stage,
                                           JoinRoutes routes = {});

}  // namespace keldorn::sql
