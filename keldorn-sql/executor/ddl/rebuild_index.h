// Emptying one index tree and filling it again from its table's rows, under the
// definition as the given schema holds it. An ANN index's persisted segments go with
// its old contents. A unique index that enforces the primary key under its collations
// reports duplicates as the primary key's. What it wrote before a failure stays: the
// caller's savepoint undoes it.
#pragma once

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> rebuild_index(txn::WriteTxn& txn, const TableSchema& table, const IndexDef& index);

}  // namespace keldorn::sql
