// The repair of missing constraint indexes: for every table whose primary key lacks
// its equality index or whose foreign key lacks a backing index, the plan's definitions
// are built and filled, each changed schema is stored in "_schema" and in the catalog,
// and the catalog's roots are re-read through the transaction. The first error ends the
// run; the caller's savepoint undoes what it did.
#pragma once

#include <optional>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn/database.h"

namespace keldorn::sql {

SqlResult<void> ensure_constraint_indexes(Catalog& catalog, txn::WriteTxn& txn);

// With either index marker set: builds the missing constraint indexes under a savepoint
// and answers the catalog copy taken before; on failure rolls back to the savepoint and
// puts the copy back. No copy when nothing was missing.
SqlResult<std::optional<SavedCatalog>> rebuild_constraint_indexes(Catalog& catalog,
                                                                  txn::WriteTxn& txn);

// refresh_catalog_in_write, then rebuild_constraint_indexes, whose copy it returns: the
// catalog as it was before missing constraint indexes were built.
SqlResult<std::optional<SavedCatalog>> refresh_catalog_for_write(Catalog& catalog,
                                                                 Database& database,
                                                                 txn::WriteTxn& txn);

}  // namespace keldorn::sql
