// The repair of missing constraint indexes: for every table whose primary key lacks
// its equality index or whose foreign key lacks a backing index, the plan's definitions
// are built and filled, each changed schema is stored in "_schema" and in the catalog,
// and the catalog's roots are re-read through the transaction. The first error ends the
// run; the caller's savepoint undoes what it did.
#pragma once

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> ensure_constraint_indexes(Catalog& catalog, txn::WriteTxn& txn);

}  // namespace keldorn::sql
