// The erasure of atoms of a plaintext region: the selected atoms and every row naming
// them are deleted in one transaction of the caller's connection, which the selection
// reads in too, so a failure anywhere, a cancelled statement included, rolls back all of
// it. There are no keys to erase and no pins to consult. The caller holds the engine's
// session and write locks and has no SQL transaction open on `conn`.
#pragma once

#include <cstdint>

#include "keldorn-mem/engine/erasure_selection.h"
#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-sql/connection/connection.h"

namespace keldorn::mem {

// The rows deleted from the atoms table; 0 when the selection finds nothing.
MemoryResult<std::uint64_t> forget_plaintext_atoms(sql::Connection& conn, const Region& region,
                                                   const ErasureSelection& selection,
                                                   CancelFlag flag);

}  // namespace keldorn::mem
