// The one road by which atoms are written: the field checks of an atom, the passage
// embedding of a batch (one embedder call), and write_live_batch, which draws a block
// of consecutive ids and inserts one row per atom into the region's atoms table, by the
// insert of the region's kind: plaintext rows (plaintext/plaintext_row_insert.h), or
// rows of sealed atoms (sealed/sealed_row_insert.h), each sealed under a key of its own
// whose slot, durable (flushed, read back) before anything names it in a commit, is
// tracked in the caller's PendingAtomSlots, which leaves the wait for the keys' flush to
// the commit of the caller's transaction. It runs inside the caller's open transaction
// and never begins or ends one; the caller holds the engine's session lock, settles the
// tracker with track(), commits, and then calls bump_write_generation
// (sealed/write_generation.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-mem/engine/memory_engine.h"
#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-mem/records/atom_input.h"
#include "keldorn-mem/records/region_entry.h"
#include "keldorn-mem/sealed/atom_keys_ahead.h"

namespace keldorn::mem {

MemoryResult<void> validate_atom_fields(float importance, float confidence);

// One vector per atom, in order: the atom's own, else the embedder's.
MemoryResult<std::vector<std::vector<float>>> embed_passages(std::string_view region_name,
                                                             const Region& region,
                                                             std::span<const AtomInput> atoms,
                                                             CancelFlag flag);

// The new atom ids, consecutive, in atom order. On an encrypted region, `room` is the
// growth of the atom key store a caller started ahead of the batch (make_atom_slot_room)
// and `keys` the atom keys it started drawing; without them started, the batch starts its
// own growth and draws its own keys.
MemoryResult<std::vector<std::int64_t>> write_live_batch(
    Database& db, sql::Connection& conn, const Region& region, std::vector<AtomInput> atoms,
    std::vector<std::vector<float>> vectors, PendingAtomSlots& pending, CancelFlag flag,
    AtomSlotRoom room = {}, AtomKeysAhead keys = {});

}  // namespace keldorn::mem
