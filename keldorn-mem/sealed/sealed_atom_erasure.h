// The erasure of atoms of an encrypted region, in its fixed order: the atoms' key rows
// are read and checked against the database's pins, the request's last cancellation
// point passes, then the region's sealed ANN segment is invalidated, the atoms' key
// slots are tombstoned (cryptographic erasure) and the rows with everything naming them
// are deleted in one batch nothing can cancel. A failure part way leaves rows whose keys
// are gone (verify reports them key_erased and the next open removes them), never keys
// whose rows are gone. The caller holds the engine's session and write locks (`session`,
// whose retired list takes what the erasure hooks hand back) and has no SQL transaction
// open on `conn`.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/models/embedder.h"
#include "keldorn-mem/records/forget_outcome.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/records/stored_values.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"
#include "keldorn/database_handle.h"

namespace keldorn::mem {

// The atoms among `ids` that are rows of the region go, with their keys; an id without
// a row is skipped, and the segment goes even when no id has one.
MemoryResult<ForgetOutcome> erase_sealed_atoms(DatabaseHandle& session, sql::Connection& conn,
                                               const Region& region,
                                               std::span<const std::int64_t> ids, CancelFlag flag);

// AtomInUse for the first pinned atom of the list.
MemoryResult<void> check_atoms_not_pinned(Database& database, std::span<const AtomKeyRef> refs);
// Tombstones the keys in one batch; the hooks' follow-up work goes to `session`.
MemoryResult<std::vector<ErasedSlot>> erase_atom_keys(DatabaseHandle& session,
                                                      std::span<const AtomKeyRef> refs);

}  // namespace keldorn::mem
