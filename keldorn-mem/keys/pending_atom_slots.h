// Key slots of new atoms. reserve_atom_slots writes the wrapped keys of a whole batch
// into free slots of the atom key store, durably and read back, before any atom row is
// inserted; a failure undoes every slot it took. A batch that finds too few free slots
// grows the store by room for four batches of its size. PendingAtomSlots (the write's sealed
// lifecycle span) remembers the reserved slots of a write that has not finished; track
// settles it with the write's result (success keeps the slots, failure tombstones
// them), and dropping it unsettled tombstones them too. A write inside a transaction
// leaves the wait for its still-flushing slots to the commit, which waits for the flush
// right before its switch, so the keys' flush runs beside the rest of the transaction's
// work and the commit's page writes and first sync; a flush that fails refuses the
// commit with its own error. A write outside one waits for its slots at once.
// Reservation runs under the database's atom-store lock for its whole run; callers hold
// the engine's session lock and an open SQL transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn/database.h"
#include "keldorn/database_handle.h"
#include "keldorn/key_slot_format.h"

namespace keldorn::mem {

struct AtomSlotRequest {
  std::uint64_t atom_id = 0;
  WrappedSlotKey wrapped_key{};
};

struct ReservedAtomSlot {
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

// Per request, in order, the slot and its new (live) generation.
StorageResult<std::vector<ReservedAtomSlot>> reserve_atom_slots(
    Database& db, std::span<const AtomSlotRequest> requests);

struct PendingAtomSlot {
  std::uint64_t atom_id = 0;
  std::uint32_t slot = 0;
  std::uint64_t generation = 0;
};

class StagedAtomSlots;

}  // namespace keldorn::mem

namespace keldorn::txn {
struct WriteTxn;
}  // namespace keldorn::txn

namespace keldorn::mem {

class PendingAtomSlots {
 public:
  // `session` receives the erasure hooks' follow-up work; null makes a tracker that
  // cannot take entries.
  explicit PendingAtomSlots(DatabaseHandle* session);
  ~PendingAtomSlots();
  PendingAtomSlots(const PendingAtomSlots&) = delete;
  PendingAtomSlots& operator=(const PendingAtomSlots&) = delete;

  MemoryResult<void> append(PendingAtomSlot entry);
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::vector<PendingAtomSlot>& entries() const { return entries_; }

  // Waits for a write's staged slots at once: durable, their entries join the tracker;
  // a failed flush has undone them, and its error is the result.
  MemoryResult<void> settle_now(StagedAtomSlots staged, std::vector<PendingAtomSlot> entries);
  // Keeps a write's staged slots until the commit of `txn`, which settles them right
  // before its switch and fails with their error, leaving the commit before it in force;
  // their entries join the tracker once they are durable. A tracker without a session,
  // or holding slots already, settles them at once instead. A write that fails on its
  // own with slots still held waits for them in track(): a failed flush has undone them
  // and is named after the write's error as "; additionally failed to flush pending atom
  // keys: {}".
  MemoryResult<void> hold_until_commit(StagedAtomSlots staged, std::vector<PendingAtomSlot> entries,
                                       txn::WriteTxn& txn);
  // Waits for the held slots, if any: durable, their entries join the tracker; a failed
  // flush has undone them, and its error is the result.
  MemoryResult<void> settle_held();
  // The error of held slots that the commit's step settled and found not durable, taken
  // once: the commit failed with it, and the slots are undone. Empty otherwise.
  std::optional<MemoryError> take_commit_refusal();

  // Tombstones the entries in one batch.
  StorageResult<void> tombstone();

 private:
  DatabaseHandle* session_;
  std::vector<PendingAtomSlot> entries_;
  bool armed_ = true;
  // Shared with the commit's step when the commit settles them.
  std::shared_ptr<StagedAtomSlots> held_;
  std::vector<PendingAtomSlot> held_entries_;
};

// Settles the tracker with the write's result: success disarms it; a failure
// tombstones its entries, and a failed tombstoning is named beside the write's error.
template <typename T>
MemoryResult<T> track(PendingAtomSlots& pending, MemoryResult<T> result) {
  if (result) {
    pending.disarm();
    return result;
  }
  if (!pending.armed()) return result;
  // A commit refused by the keys' flush fails with the flush's own error, as a write
  // whose keys were settled before its commit does.
  if (auto refused = pending.take_commit_refusal()) result = std::unexpected(std::move(*refused));
  std::string also;
  // Slots still flushing are waited for: durable, they are tombstoned with the rest;
  // a failed flush has undone them already, and is named beside the write's error.
  if (auto settled = pending.settle_held(); !settled) {
    also = fmt::format("; additionally failed to flush pending atom keys: {}",
                       settled.error().message());
  }
  if (!pending.entries().empty()) {
    auto erased = pending.tombstone();
    if (!erased) {
      also += fmt::format("; additionally failed to tombstone pending atom keys: {}",
                          erased.error().message());
    } else {
      pending.disarm();
    }
  }
  if (also.empty()) return result;
  return std::unexpected(MemoryError::text(result.error().message() + also));
}

}  // namespace keldorn::mem
