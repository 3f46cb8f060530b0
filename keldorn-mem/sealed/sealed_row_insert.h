// The rows of a batch of new atoms in an encrypted region: each atom sealed under a key
// of its own, ids from `first_id` on in atom order, its key slot staged in the atom key
// store (durable, flushed and read back, before anything can commit a row that names it)
// and held in `pending`, and one row per atom stored by one INSERT text for the whole
// batch (insert_each) in the caller's open write transaction. The sealing runs on the
// batch helpers beside the key slots' flush and the row inserts. `early_room` is the
// key store's growth and `keys_ahead` the atom keys a caller started ahead of the batch;
// without them started, the batch starts its own. Once staged, the slots are `pending`'s
// whether or not every row went in, for the caller's commit or its tracker to keep or
// tombstone. The first failure is the result and leaves the caller to roll back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/records/atom_input.h"
#include "keldorn-mem/records/memory_error.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/atom_keys_ahead.h"
#include "keldorn-sql/connection/connection.h"
#include "keldorn/database.h"

namespace keldorn::mem {

MemoryResult<void> insert_sealed_rows(Database& db, sql::Connection& conn, const Region& region,
                                      std::span<const AtomInput> atoms,
                                      std::span<const std::vector<float>> vectors,
                                      std::int64_t first_id, PendingAtomSlots& pending,
                                      CancelFlag flag, AtomSlotRoom early_room,
                                      AtomKeysAhead keys_ahead);

}  // namespace keldorn::mem
