// Whether the rows a table already holds can carry a column just added to its schema.
// Stored rows are not rewritten by ADD COLUMN: each reads the column's DEFAULT, or
// computes its VIRTUAL value, whenever it is read, so a column one of them cannot give
// would leave that row unreadable. Every stored row is read through the decoder a scan
// uses, which fails as every later read of the row would; the column's CHECK is then
// judged on the row as a write judges it. Nothing is written.
#pragma once

#include <cstddef>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// `table` is the schema with the column at `position` already in it. The first row, in
// key order, that cannot read the column or fails its CHECK gives the error.
SqlResult<void> check_stored_rows_carry_column(txn::WriteTxn& txn, const TableSchema& table,
                                               std::size_t position);

}  // namespace keldorn::sql
