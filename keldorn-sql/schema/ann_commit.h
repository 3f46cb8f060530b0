// The one way a connection commits a write transaction. When the transaction touched
// tables that matter to cached ANN indexes, the commit publishes the outcome in the
// database's registry: pending before the commit, then per table either a full change
// (the commit generation in "ann_dml_gen:{}", cached indexes evicted), an append with
// its key floor in the history (indexes that no longer cover it evicted), or, when the
// commit failed, a failed-commit marker that the next successful commit touching the
// table with a larger transaction id clears (and counts as a full change). The
// registry's lock is never held across the storage commit.
#pragma once

#include <cstdint>

#include "keldorn-sql/schema/catalog.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::sql {

// The commit generation, or the commit's error unchanged. The catalog's two ANN
// collections are emptied either way.
SqlResult<std::uint64_t> commit_with_ann_bookkeeping(Catalog& catalog, txn::WriteTxn&& txn);

}  // namespace keldorn::sql
