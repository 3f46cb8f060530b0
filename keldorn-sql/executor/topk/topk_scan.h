// The top-k strategy's two drivers: one walk over the table's entries keeping at most
// k candidates, then only the survivors decoded and projected. topk_scan reads a
// snapshot; topk_sort_rows runs inside the write transaction and sees its changes.
// LIMIT 0 reads nothing; a set flag gives Interrupted before the table is read.
#pragma once

#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/executor/topk/topk_plan.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<QueryResult> topk_scan(const TopKPlan& plan, const TableSchema& table,
                                 const SelectStmt& select, const buffer::CancelFlag* cancel,
                                 txn::ReadTxn& snapshot, std::string_view table_name);

SqlResult<QueryResult> topk_sort_rows(const TopKPlan& plan, const TableSchema& table,
                                      const SelectStmt& select, const buffer::CancelFlag* cancel,
                                      txn::WriteTxn& transaction, std::string_view table_name);

}  // namespace keldorn::sql
