// A SELECT whose FROM is stored tables joined left-deep, on a read snapshot or inside a
// write transaction: each table is read whole in primary-key order and joined to the
// rows so far; the first join learns whether the
// left rows are ordered by a one-column key; a small left side may read its partners by
// primary key instead (see point_read_join.h). The joined rows and their layout then go
// to the grouping and projection stage the caller hands in.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "keldorn-sql/connection/execution_result.h"
#include "keldorn-sql/executor/group/select_rows_context.h"
#include "keldorn-sql/executor/join/join_sources.h"
#include "keldorn-sql/executor/join/point_read_join.h"
#include "keldorn-sql/executor/select/table_rows.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct JoinedTables {
  std::vector<Row> rows;
  std::vector<ColumnSchema> columns;
};

SqlResult<JoinedTables> join_stored_tables(const TableReadContext& from,
                                           std::span<const JoinClause> joins,
                                           std::span<const JoinSource> sources,
                                           PointReads point_reads = PointReads::Auto);

// The rest of the SELECT over produced rows (WHERE, grouping, ordering, projection).
using SelectRowsStage =
    std::function<SqlResult<QueryResult>(std::vector<Row>, const SelectRowsContext&)>;

SqlResult<QueryResult> execute_join_select(const TableReadContext& from, const Catalog& catalog,
                                           const SelectStmt& select, const SelectRowsStage& stage);

}  // namespace keldorn::sql
