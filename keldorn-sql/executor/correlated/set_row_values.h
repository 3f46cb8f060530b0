// The SET values of an UPDATE that read the target row through subqueries, computed for
// every target row before the statement changes anything, so each subquery sees the
// tables as they were before the statement (as the choice of rows does), rows the
// transaction wrote earlier included. Each such value is its whole SET expression
// evaluated over the row; a correlated subquery runs once per distinct vector of the
// values it reads, and one under CASE or COALESCE only when its branch is taken. The
// first failure (more than one row, an evaluation error, cancellation) ends it.
// SetRowValues is that computation prepared once, for a caller that walks the rows
// itself and writes nothing before the last row's values are in.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/correlated/correlated_applier.h"
#include "keldorn-sql/executor/helpers/cte_scope.h"
#include "keldorn-sql/executor/helpers/mutation_plan.h"
#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/executor/helpers/target_rows.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

class SetRowValues final : public SetRebindContext {
 public:
  SetRowValues(txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table);
  SetRowValues(const SetRowValues&) = delete;
  SetRowValues& operator=(const SetRowValues&) = delete;

  // Takes the assignments that hold a subquery, in SET order.
  SqlResult<void> prepare(std::span<const std::pair<std::string, Expr>> assignments);

  // `out` (cleared first) becomes the prepared values over `row`, a full row of the
  // table in column order.
  SqlResult<void> compute(std::span<const Value> row, Row& out);
  SqlResult<void> rebind_set_list(std::span<const Value> row, Row& values) override {
    return compute(row, values);
  }

 private:
  const TableReader from_;
  const CteScope ctes_;
  SubquerySlots slots_;
  std::vector<Expr> prepared_;
  CorrelatedApplier applier_;
  ColumnMap columns_;
  EvalContext context_;
};

// Per target, in target order: the values of the assignments that hold a subquery, in
// SET order.
SqlResult<std::vector<Row>> set_values_per_row(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const std::pair<std::string, Expr>> assignments, std::span<const KeyedRow> targets);

}  // namespace keldorn::sql
