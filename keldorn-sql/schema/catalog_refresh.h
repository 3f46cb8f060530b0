// Bringing a connection's catalog up to date with the transaction it is about to run
// in. The catalog is current when it comes from the transaction's manager, was last
// compared at its present generation, and that comparison saw the transaction's commit.
// Otherwise the four roots are compared: equal roots at an unchanged generation only
// record the new commit; anything else reloads the whole catalog, keeping the
// generation growing and carrying over the TEMP aliases whose tables still exist, the
// ANN bookkeeping and the system tables. A failed refresh leaves the catalog as it was.
#pragma once

#include <cstdint>
#include <optional>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-sql/schema/saved_catalog.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn.h"
#include "keldorn/database.h"

namespace keldorn::sql {

bool catalog_is_current(const Catalog& catalog, std::uint64_t manager_id,
                        std::uint64_t commit_generation);

// InvalidValue "transaction belongs to a different database manager" when the snapshot
// is not of `database`.
SqlResult<void> refresh_catalog_for_read(Catalog& catalog, Database& database,
                                         txn::ReadTxn& snapshot);

// The same through the write transaction, which reads its own writes. The executor's
// refresh_catalog_for_write runs this and then builds missing constraint indexes.
SqlResult<void> refresh_catalog_in_write(Catalog& catalog, Database& database, txn::WriteTxn& txn);

// Re-reads the roots through the write transaction: validated at no commit yet and at
// the current generation.
SqlResult<void> refresh_catalog_handles(Catalog& catalog, txn::WriteTxn& txn);

// Into `fresh`, every alias of `old` whose storage table `fresh` still has.
void carry_relation_aliases(const Catalog& old, Catalog& fresh);

}  // namespace keldorn::sql
