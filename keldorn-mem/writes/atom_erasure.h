// The one road by which forget, evict and the cascading forget erase atoms of a region:
// it picks the region's kind once and runs that kind's stage (sealed/sealed_atom_erasure.h,
// plaintext/plaintext_atom_erasure.h) on the caller's connection, then empties the
// region's cached sealed state into the operation's retired list, so that neither the
// state nor anything the key erasure hands back is released under the engine's locks.
// The caller holds the session and write locks in `session` from before it opened `conn`
// (which has no SQL transaction open) until after it closes it, and has revalidated the
// region unless the selection does.
#pragma once

#include "keldorn-mem/engine/erasure_selection.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/forget_outcome.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

// The cached state is emptied only when the erasure succeeds, a selection that found
// nothing included.
MemoryResult<ForgetOutcome> erase_region_atoms(DatabaseHandle& session, sql::Connection& conn,
                                               const Region& region,
                                               const ErasureSelection& selection, CancelFlag flag);

}  // namespace keldorn::mem
