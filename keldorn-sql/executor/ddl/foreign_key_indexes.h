// The child-side indexes of a table's foreign keys, which let a change to a parent row
// find the rows that refer to it. A key already backed by a plain index over its
// columns (under collations that agree with the parent's) gets none; every other key
// gets a non-unique "__fk_" index with its tree. CREATE TABLE calls this on an empty
// table; ALTER TABLE on one that may hold rows, whose entries the index population
// writes.
#pragma once

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The schema with the new definitions appended, their trees created. TableNotFound
// for a missing parent; the resolution's errors; Interrupted (storage) when the
// transaction's cancellation flag is set.
SqlResult<TableSchema> build_foreign_key_indexes(txn::WriteTxn& txn, const Catalog& catalog,
                                                 TableSchema schema);

}  // namespace keldorn::sql
