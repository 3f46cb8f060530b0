// The rows an UPDATE or DELETE changes, worked out before the first change: the
// candidates read through the write transaction (so rows written earlier in it are
// seen, and the statement's own changes never are) along the access path the planner
// chooses for the WHERE, then the candidates the WHERE keeps. The plan only narrows
// what is read; the filter decides every row.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/parser/expr.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

struct KeyedRow {
  std::vector<std::uint8_t> key;  // as stored in the table's tree
  Row values;                     // full width, in column order
};

// Parameters in the WHERE are read from the calling thread's statement context.
SqlResult<std::vector<KeyedRow>> collect_target_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                     const Expr* where);

// collect_target_rows along a plan already made.
SqlResult<std::vector<KeyedRow>> collect_planned_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                      const ScanPlan& plan);

// The candidates the WHERE keeps, in order; the first evaluation error ends it.
SqlResult<std::vector<KeyedRow>> filter_target_rows(std::vector<KeyedRow> candidates,
                                                    const Expr* where, const ColumnMap& columns,
                                                    const buffer::CancelFlag* cancel);

// collect_target_rows, then the candidates the WHERE keeps.
SqlResult<std::vector<KeyedRow>> kept_target_rows(txn::WriteTxn& txn, const TableSchema& table,
                                                  const Expr* where);

// Where a key stands against range bounds on its first component: 0 inside, 1 below
// the range (skip it), 2 past it (stop).
int classify_key_against_bounds(const Value& key, std::span<const RangeBound> bounds);

}  // namespace keldorn::sql
