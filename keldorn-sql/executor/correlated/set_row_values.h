// The SET values of an UPDATE that read the target row through subqueries, computed for
// every target row before the statement changes anything, so each subquery sees the
// tables as they were before the statement (as the choice of rows does), rows the
// transaction wrote earlier included. Each such value is its whole SET expression
// evaluated over the row; a correlated subquery runs once per distinct vector of the
// values it reads, and one under CASE or COALESCE only when its branch is taken. The
// first failure (more than one row, an evaluation error, cancellation) ends it.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/executor/dml/target_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Per target, in target order: the values of the assignments that hold a subquery, in
// SET order.
SqlResult<std::vector<Row>> set_values_per_row(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const std::pair<std::string, Expr>> assignments, std::span<const KeyedRow> targets);

}  // namespace keldorn::sql
