// One constraint index of a table: compiled against the changed schema, its tree
// "__idx_{table}_{index}" created and filled from the table's rows. A tree already of
// that name belongs to another table's index and is refused; a unique index meeting duplicate rows
// fails with UniqueViolation, phrased for the primary key when the index enforces it. The schema
// itself is saved by the caller.
#pragma once

#include "keldorn-sql/executor/ddl/populate_index.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> build_constraint_index(txn::WriteTxn& txn, const TableSchema& table,
                                       const IndexDef& index, const PopulateOptions& options = {});

}  // namespace keldorn::sql
