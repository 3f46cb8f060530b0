// Every live row of one stored table of a read snapshot, in primary-key order, each as
// wide as the table (VIRTUAL columns computed). The walk reads the cancellation flag
// before each entry and charges the snapshot's read budget.
#pragma once

#include <vector>

#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/table_schema.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> read_table_rows(txn::ReadTxn& snapshot, const TableSchema& table);

}  // namespace keldorn::sql
