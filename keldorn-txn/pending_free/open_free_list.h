// The free list of the first write transaction after an open. The manager opens with no
// pending-free index and an empty free list; left so, every first commit of an open only
// appends, and a database opened for one commit at a time grows without bound. Before
// that first write, the chain of the commit in force is read and the records freed by
// commits older than the one before it are made reusable at once: the older commit slot
// still names that previous commit, whose pages its successor freed, so those stay
// untouched; no snapshot can see the older ones.
//
// Called by begin_write alone, with the writer flag held; takes the manager lock only
// to read and to install the index and the free list, never across page reads.
#pragma once

#include "keldorn-txn/manager.h"

namespace keldorn::txn {

// Builds the manager's pending-free index and seeds its free list when no commit since
// the open has done so. A chain that cannot be read leaves both as they are: the commit
// reads it again and reports the error there.
void prepare_free_list_after_open(TxnManager& manager);

}  // namespace keldorn::txn
