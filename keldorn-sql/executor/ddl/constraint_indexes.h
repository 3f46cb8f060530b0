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

// A named constraint's index takes its name; an unnamed one's is "__uq_{t}_{n}", n its
// position among the table's UNIQUE constraints, the first of `unique_indices` at
// `first_position`. ColumnNotFound (as written) for a UNIQUE column the table lacks;
// IndexAlreadyExists when a named constraint repeats an index name of the table.
SqlResult<void> build_constraint_indexes(txn::WriteTxn& txn, const Catalog& catalog,
                                         TableSchema& schema,
                                         std::span<const UniqueIndexDef> unique_indices,
                                         std::size_t first_position = 0);

// The position a UNIQUE constraint added to an existing table takes, after those it
// holds: past each unique index beside the primary key's, and past every position an
// unnamed constraint's name records, so it is named as when declared after them.
std::size_t next_unique_position(const TableSchema& schema);

}  // namespace keldorn::sql
