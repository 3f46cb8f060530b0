// The rows a table already holds, checked against some of its foreign keys (one just
// added to it, or those naming a parent whose rows were just rewritten): each row, in
// key order, goes through the child-side check of row writes, so a NULL key part passes
// and a deferred key queues its check for COMMIT. Rows are read in batches of 256 and
// checked only once their batch is read, outside the walk.
// Several operators call this entry point, implemented in fk/stored_rows_check.cc.
#pragma once

#include <span>

#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The first violation, decoding or storage error.
SqlResult<void> check_stored_rows_against_foreign_keys(
    txn::WriteTxn& txn, const Catalog& catalog, const TableSchema& table,
    std::span<const ForeignKeySchema> foreign_keys);

}  // namespace keldorn::sql
