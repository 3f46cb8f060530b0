// Key slots of new atoms whose writing and flush run beside the caller's own work.
// stage_atom_slots takes free slots (growing the store as reserve_atom_slots does, the
// growth left unsettled) under the database's atom-store lock and, when every slot is a
// twin of the store, foretells the new generations from what the store wrote there; a
// kept thread (KeptThread) then takes the lock again, reads the slots' winners, settles (or
// confirms) the generations and writes the wrapped keys, and releases the lock to flush
// and read them back, settling the growth after them, so the key file's work overlaps
// the inserts of the rows that name the slots. slots() waits only for the generations.
// A refused stage undoes every slot; its error is that of slots() when the generations
// were not known yet, else settle()'s, which waits for the rest: a failed write, flush
// or read-back undoes every slot taken, as a failed reservation does. Nothing that names
// a staged slot may commit before settle() has succeeded. A stage dropped unsettled
// waits for its flush and undoes its slots. One owner; not shared.
#pragma once

#include <atomic>
#include <memory>
#include <span>

#include "keldorn-mem/keys/pending_atom_slots.h"
#include "keldorn-mem/records/kept_thread.h"

namespace keldorn::mem {

class StagedAtomSlots {
 public:
  struct State;
  explicit StagedAtomSlots(std::unique_ptr<State> state);
  StagedAtomSlots(StagedAtomSlots&&) noexcept;
  StagedAtomSlots& operator=(StagedAtomSlots&&) = delete;
  ~StagedAtomSlots();

  // Per request, in order, the slot and its new (live) generation, once they are known;
  // or the error that refused the stage.
  StorageResult<std::span<const ReservedAtomSlot>> slots() const;
  // The outcome of the flush and read-back; the same on every call.
  StorageResult<void> settle();
  // Whether settle() has been called.
  bool settled() const;

 private:
  std::unique_ptr<State> state_;
};

// Room for a batch's new slots made on a kept thread: a batch that has to grow
// the atom key store's file starts the growth before it seals its atoms, so the file's
// write runs beside the sealing; the growth is left unsettled, and the thread then
// settles it itself (the new slots flushed, then the header that counts them written into
// both copies, each flushed) beside the batch, leaving it to the flush of the batch's keys only
// when that fails. wait() returns once the new slots are in the store; finish() (or dropping it)
// joins the thread, once the growth is settled.
// A growth that fails leaves the store as it was, for stage_atom_slots to try again
// and report; with no thread to be had, the growth is left to stage_atom_slots.
class AtomSlotRoom {
 public:
  AtomSlotRoom() = default;
  AtomSlotRoom(AtomSlotRoom&&) noexcept = default;
  AtomSlotRoom& operator=(AtomSlotRoom&&) = delete;
  ~AtomSlotRoom() { finish(); }
  void wait() const {
    if (grown_) grown_->wait(false, std::memory_order_acquire);
  }
  // Whether a growth was started.
  bool started() const { return grown_ != nullptr; }
  void finish() {
    if (grower_.joinable()) grower_.join();
  }

 private:
  friend AtomSlotRoom make_atom_slot_room(Database& db, std::size_t count, bool create);
  std::unique_ptr<std::atomic<bool>> grown_;
  KeptThread grower_;
};

// Starts the growth when the store has fewer than `count` free slots; otherwise does
// nothing. A store not loaded yet is loaded on the thread. A store whose file is not
// made yet is made there only with `create` (the batch is about to write its keys into
// it), and otherwise left for stage_atom_slots to create; one that cannot be loaded is
// left for it to report.
AtomSlotRoom make_atom_slot_room(Database& db, std::size_t count, bool create = false);

// The slots of the requests, not yet known written or durable. `flush_aside` false
// writes, flushes and reads back before returning, as reserve_atom_slots does. The
// stage keeps `room`, and finishes it once the keys are flushed, before it settles a
// growth the room left unsettled.
StorageResult<StagedAtomSlots> stage_atom_slots(Database& db,
                                                std::span<const AtomSlotRequest> requests,
                                                bool flush_aside, AtomSlotRoom room = {});

}  // namespace keldorn::mem
