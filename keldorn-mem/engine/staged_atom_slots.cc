#include "keldorn-mem/engine/staged_atom_slots.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "keldorn/atom_key_store.h"
#include "keldorn/atom_live_write.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kGrowthLookAhead = 4;

// Undoes every taken slot; a failed undo is named beside the error that caused it.
StorageError undo_reservation(AtomStore& store, std::span<const std::uint32_t> slots,
                              std::span<const std::uint64_t> atom_ids, StorageError cause) {
  std::string failures;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto undone = store.release_reserved_atom_slot(slots[i], atom_ids[i]);
    if (!undone) {
      if (!failures.empty()) failures += "; ";
      failures += fmt::format("slot {}: {}", slots[i], undone.error().message());
    }
  }
  if (failures.empty()) return cause;
  return StorageError::region_store_corrupt(fmt::format(
      "{}; additionally failed to clean atom allocations: {}", cause.message(), failures));
}

// A batch that has to grow the file makes room for as many again three times over, so
// a run of batches grows it (three flushes of the key file each time) once in four
// rather than at every batch; a batch that fits in the free slots grows nothing.
StorageResult<void> ensure_room(AtomStore& store, std::size_t count) {
  if (store.free_slots().size() >= count) return {};
  return store.ensure_free_unsettled(count * kGrowthLookAhead);
}

}  // namespace

AtomSlotRoom make_atom_slot_room(Database& db, std::size_t count) {
  AtomSlotRoom room;
  {
    auto lock = db.key_slot_stores().lock_atom_store();
    // Only a key creates the file, so a store not yet made is left to the stage.
    auto store = lock.store(false);
    if (!store || (*store)->free_slots().size() >= count) return room;
  }
  try {
    room.grower_ = std::thread([&db, count] {
      // Whatever goes wrong here is left to stage_atom_slots, which grows the store
      // itself when it finds too few free slots; nothing may escape the thread.
      try {
        auto lock = db.key_slot_stores().lock_atom_store();
        if (auto store = lock.store(false)) (void)ensure_room(**store, count);
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: stage_atom_slots grows the store itself.
  }
  return room;
}

struct StagedAtomSlots::State {
  Database* db = nullptr;
  std::vector<std::uint32_t> slot_numbers;
  std::vector<std::uint64_t> atom_ids;
  std::vector<ReservedAtomSlot> reserved;
  std::optional<StagedLiveWrite> write;
  // Written by the flushing thread, read once it has been joined.
  StorageResult<void> flushed;
  std::thread flusher;
  std::optional<StorageResult<void>> outcome;

  void wait() {
    if (flusher.joinable()) {
      flusher.join();
    } else if (write) {
      flushed = flush();
    }
  }

  // Flushes and reads back the keys, then settles a growth of the store that the slots
  // may lie in: only slots the header in force counts are durable.
  StorageResult<void> flush() {
    if (auto r = settle_live_write(*write); !r) return r;
    auto lock = db->key_slot_stores().lock_atom_store();
    AtomStore* store = lock.loaded();
    if (store != nullptr) {
      if (auto r = store->settle_growth(); !r) return r;
    }
    for (std::uint32_t slot : slot_numbers) {
      if (store == nullptr || slot >= store->settled_slot_count()) {
        return std::unexpected(StorageError::region_store_corrupt(
            fmt::format("write_live of atom slot {} did not persist", slot)));
      }
    }
    return {};
  }

  // Takes the atom-store lock again to undo every slot, naming `cause`.
  StorageError undo(StorageError cause) {
    auto lock = db->key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    if (!store) {
      return StorageError::region_store_corrupt(
          fmt::format("{}; additionally failed to clean atom allocations: {}", cause.message(),
                      store.error().message()));
    }
    return undo_reservation(**store, slot_numbers, atom_ids, std::move(cause));
  }
};

StagedAtomSlots::StagedAtomSlots(std::unique_ptr<State> state) : state_(std::move(state)) {}
StagedAtomSlots::StagedAtomSlots(StagedAtomSlots&&) noexcept = default;

StagedAtomSlots::~StagedAtomSlots() {
  if (!state_ || state_->outcome) return;
  state_->wait();
  (void)state_->undo(StorageError::internal("staged atom slots dropped unsettled"));
}

std::span<const ReservedAtomSlot> StagedAtomSlots::slots() const {
  return state_->reserved;
}

StorageResult<void> StagedAtomSlots::settle() {
  if (state_->outcome) return *state_->outcome;
  state_->wait();
  if (state_->flushed) {
    state_->outcome.emplace();
  } else {
    state_->outcome.emplace(std::unexpected(state_->undo(std::move(state_->flushed.error()))));
  }
  return *state_->outcome;
}

StorageResult<StagedAtomSlots> stage_atom_slots(Database& db,
                                                std::span<const AtomSlotRequest> requests,
                                                bool flush_aside) {
  auto state = std::make_unique<StagedAtomSlots::State>();
  state->db = &db;
  if (requests.empty()) {
    state->outcome.emplace();
    return StagedAtomSlots(std::move(state));
  }
  {
    auto lock = db.key_slot_stores().lock_atom_store();
    auto store = lock.store(true);
    if (!store) return std::unexpected(std::move(store.error()));
    if (auto room = ensure_room(**store, requests.size()); !room) {
      return std::unexpected(std::move(room.error()));
    }
    std::vector<std::uint32_t>& slots = state->slot_numbers;
    slots.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      // A slot of an unsettled growth is settled with the keys' own flush.
      auto slot = (*store)->allocate_atom_slot(/*unsettled=*/true);
      if (!slot) {
        // Back on the free list in reverse order, so it is exactly as before.
        for (std::size_t j = slots.size(); j-- > 0;) (*store)->release_atom_slot(slots[j], 0);
        return std::unexpected(std::move(slot.error()));
      }
      slots.push_back(*slot);
    }
    std::vector<AtomKeyWrite> writes;
    writes.reserve(requests.size());
    state->atom_ids.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      writes.push_back({slots[i], requests[i].atom_id, requests[i].wrapped_key});
      state->atom_ids.push_back(requests[i].atom_id);
    }
    auto staged = stage_live_write(**store, writes);
    for (auto& write : writes) write.wrapped_key.fill(0);
    if (!staged) {
      state->outcome.emplace();
      return std::unexpected(
          undo_reservation(**store, slots, state->atom_ids, std::move(staged.error())));
    }
    state->reserved.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      state->reserved.push_back({slots[i], staged->generations[i]});
    }
    state->write.emplace(std::move(*staged));
  }
  if (flush_aside) {
    try {
      StagedAtomSlots::State* flushing = state.get();
      state->flusher = std::thread([flushing] {
        // Nothing may escape the thread: a flush that throws fails the batch, whose slots
        // are then tombstoned.
        try {
          flushing->flushed = flushing->flush();
        } catch (...) {
          flushing->flushed =
              std::unexpected(StorageError::internal("flushing the atom keys failed"));
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: settle() flushes on the caller's thread instead.
    }
  }
  StagedAtomSlots staged(std::move(state));
  if (!flush_aside) {
    if (auto settled = staged.settle(); !settled) return std::unexpected(settled.error());
  }
  return staged;
}

}  // namespace keldorn::mem
