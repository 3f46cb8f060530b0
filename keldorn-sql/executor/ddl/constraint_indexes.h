// The unique indexes a new table's constraints need, appended to its schema: one per
// UNIQUE constraint that neither the primary key nor an earlier unique index already
// enforces, and the "__pk_" equality index when a key column compares under a
// collation other than BINARY (the row key itself is compared byte for byte). Only
// the definitions are made here; the trees come later in the statement.
#pragma once

#include <span>

#include "keldorn-sql/parser/statement.h"
#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// ColumnNotFound (as written) for a UNIQUE column the table lacks; IndexAlreadyExists
// when a named constraint repeats an index name of the table.
SqlResult<void> build_constraint_indexes(txn::WriteTxn& txn, const Catalog& catalog,
                                         TableSchema& schema,
                                         std::span<const UniqueIndexDef> unique_indices);

}  // namespace keldorn::sql
