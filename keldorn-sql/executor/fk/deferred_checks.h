// The checks of DEFERRABLE INITIALLY DEFERRED foreign keys, queued on the write
// transaction as rows are written and run once, just before it commits: each child row
// still present is read again and its key probed in the parent as it is then. A check
// whose row or key is gone by then passes. The queue is emptied whatever the outcome;
// the first failure is the COMMIT's, and the caller rolls the transaction back.
#pragma once

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

SqlResult<void> check_deferred_foreign_keys(txn::WriteTxn& txn, const Catalog& catalog);

}  // namespace keldorn::sql
