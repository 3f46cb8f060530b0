// Key slots of new atoms whose flush runs beside the caller's own work. stage_atom_slots
// takes free slots (growing the store as reserve_atom_slots does) and writes the
// wrapped keys into them under the database's atom-store lock, then releases the lock
// and flushes and reads the keys back on a thread of its own, so the device flush
// overlaps the inserts of the rows that name the slots. settle() waits for it; a failed
// flush or read-back undoes every slot taken, as a failed reservation does. Nothing
// that names a staged slot may commit before settle() has succeeded. A stage dropped
// unsettled waits for its flush and undoes its slots. One owner; not shared.
#pragma once

#include <memory>
#include <span>

#include "keldorn-mem/engine/pending_atom_slots.h"

namespace keldorn::mem {

class StagedAtomSlots {
 public:
  struct State;
  explicit StagedAtomSlots(std::unique_ptr<State> state);
  StagedAtomSlots(StagedAtomSlots&&) noexcept;
  StagedAtomSlots& operator=(StagedAtomSlots&&) = delete;
  ~StagedAtomSlots();

  // Per request, in order, the slot and its new (live) generation.
  std::span<const ReservedAtomSlot> slots() const;
  // The outcome of the flush and read-back; the same on every call.
  StorageResult<void> settle();

 private:
  std::unique_ptr<State> state_;
};

// The slots of the requests, written but not yet known durable. `flush_aside` false
// flushes and reads back before returning, as reserve_atom_slots does.
StorageResult<StagedAtomSlots> stage_atom_slots(Database& db,
                                                std::span<const AtomSlotRequest> requests,
                                                bool flush_aside);

}  // namespace keldorn::mem
