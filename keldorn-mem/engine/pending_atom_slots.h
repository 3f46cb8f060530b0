// Key slots of new atoms. reserve_atom_slots writes the wrapped keys of a whole batch
// into free slots of the atom key store, durably and read back, before any atom row is
// inserted; a failure undoes every slot it took. A batch that finds too few free slots
// grows the store by room for four batches of its size. PendingAtomSlots (the write's sealed
// lifecycle span) remembers the reserved slots of a write that has not finished; track
// settles it with the write's result (success keeps the slots, failure tombstones
// them), and dropping it unsettled tombstones them too. Reservation runs under the
// database's atom-store lock for its whole run; callers hold the engine's session lock
// and an open SQL transaction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-mem/engine/memory_error.h"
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

class PendingAtomSlots {
 public:
  // `session` receives the erasure hooks' follow-up work; null makes a tracker that
  // cannot take entries.
  explicit PendingAtomSlots(DatabaseHandle* session) : session_(session) {}
  ~PendingAtomSlots();
  PendingAtomSlots(const PendingAtomSlots&) = delete;
  PendingAtomSlots& operator=(const PendingAtomSlots&) = delete;

  MemoryResult<void> append(PendingAtomSlot entry);
  void disarm() { armed_ = false; }
  bool armed() const { return armed_; }
  const std::vector<PendingAtomSlot>& entries() const { return entries_; }

  // Tombstones the entries in one batch.
  StorageResult<void> tombstone();

 private:
  DatabaseHandle* session_;
  std::vector<PendingAtomSlot> entries_;
  bool armed_ = true;
};

// Settles the tracker with the write's result: success disarms it; a failure
// tombstones its entries, and a failed tombstoning is named beside the write's error.
template <typename T>
MemoryResult<T> track(PendingAtomSlots& pending, MemoryResult<T> result) {
  if (result) {
    pending.disarm();
    return result;
  }
  if (pending.armed() && !pending.entries().empty()) {
    auto erased = pending.tombstone();
    if (!erased) {
      return std::unexpected(MemoryError::text(
          fmt::format("{}; additionally failed to tombstone pending atom keys: {}",
                      result.error().message(), erased.error().message())));
    }
    pending.disarm();
  }
  return result;
}

}  // namespace keldorn::mem
