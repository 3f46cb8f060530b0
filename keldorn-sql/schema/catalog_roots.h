// The identities of the four catalog tables, read from a read snapshot or a write
// transaction, in the order "_schema", "_views", "_triggers", "_matviews". A table that
// does not exist has an absent root; any other failure is returned.
#pragma once

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// Checks the snapshot's cancellation flag before each table.
SqlResult<CatalogRoots> read_catalog_roots(txn::ReadTxn& snapshot);

// Stops at the first error of ensure_table.
SqlResult<CatalogRoots> open_catalog_tables(txn::WriteTxn& txn);

}  // namespace keldorn::sql
