// The whole rows of one base table that an access plan covers, read either from a read
// snapshot or inside a write transaction (seeing its own changes), decoded to full
// width (short rows completed from DEFAULTs, VIRTUAL columns computed). No WHERE clause
// is applied: the plan only narrows what is read, and the caller filters. Given
// `needed` positions (sorted), only those columns and what their VIRTUAL columns read
// are decoded; the others hold NULL.
#pragma once

#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/planner/scan_plan.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Where a statement's rows come from: exactly one of the two is set.
struct TableReadContext {
  txn::ReadTxn* snapshot = nullptr;
  txn::WriteTxn* write = nullptr;
  const buffer::CancelFlag* cancel = nullptr;
};

SqlResult<std::vector<Row>> read_table_rows(const TableReadContext& from, const TableSchema& table,
                                            const ScanPlan& plan);
SqlResult<std::vector<Row>> read_table_rows(const TableReadContext& from, const TableSchema& table,
                                            const ScanPlan& plan,
                                            std::span<const std::size_t> needed);

}  // namespace keldorn::sql
