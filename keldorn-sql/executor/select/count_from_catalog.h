// COUNT(*) of a whole stored table answered from the entry count its catalog entry
// keeps on a read snapshot, without reading a row: `SELECT COUNT(*) FROM t` with no
// WHERE, grouping or HAVING (ORDER BY, OFFSET and LIMIT still apply to the one row).
// Inside a write transaction the rows are counted instead, by the caller.
#pragma once

#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/execution_result.h"
#include "keldorn-sql/parser/query.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {

// The select list is exactly COUNT(*) and nothing filters or groups the rows.
bool counts_from_catalog(const SelectStmt& stmt);

// `tree` is the table's stored name.
SqlResult<QueryResult> count_star_from_catalog(txn::ReadTxn& snapshot, std::string_view tree,
                                               const SelectStmt& stmt,
                                               const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
