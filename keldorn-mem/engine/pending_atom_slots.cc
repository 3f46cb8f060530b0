#include "keldorn-mem/engine/pending_atom_slots.h"

#include <fmt/format.h>

#include <string>

#include "keldorn/atom_key_store.h"

namespace keldorn::mem {

namespace {

constexpr std::size_t kGrowthLookAhead = 4;

// Undoes every taken slot; a failed undo is named beside the error that caused it.
StorageError undo_reservation(AtomStore& store, std::span<const std::uint32_t> slots,
                              std::span<const AtomSlotRequest> requests, StorageError cause) {
  std::string failures;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    auto undone = store.release_reserved_atom_slot(slots[i], requests[i].atom_id);
    if (!undone) {
      if (!failures.empty()) failures += "; ";
      failures += fmt::format("slot {}: {}", slots[i], undone.error().message());
    }
  }
  if (failures.empty()) return cause;
  return StorageError::region_store_corrupt(fmt::format(
      "{}; additionally failed to clean atom allocations: {}", cause.message(), failures));
}

}  // namespace

StorageResult<std::vector<ReservedAtomSlot>> reserve_atom_slots(
    Database& db, std::span<const AtomSlotRequest> requests) {
  std::vector<ReservedAtomSlot> reserved;
  if (requests.empty()) return reserved;
  auto lock = db.key_slot_stores().lock_atom_store();
  auto store = lock.store(true);
  if (!store) return std::unexpected(std::move(store.error()));
  // A batch that has to grow the file makes room for as many again three times over, so
  // a run of batches grows it (three flushes of the key file each time) once in four
  // rather than at every batch; a batch that fits in the free slots grows nothing.
  if ((*store)->free_slots().size() < requests.size()) {
    if (auto room = (*store)->ensure_free(requests.size() * kGrowthLookAhead); !room) {
      return std::unexpected(std::move(room.error()));
    }
  }
  std::vector<std::uint32_t> slots;
  slots.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    auto slot = (*store)->allocate_atom_slot();
    if (!slot) {
      // Back on the free list in reverse order, so it is exactly as before.
      for (std::size_t j = slots.size(); j-- > 0;) (*store)->release_atom_slot(slots[j], 0);
      return std::unexpected(std::move(slot.error()));
    }
    slots.push_back(*slot);
  }
  std::vector<AtomKeyWrite> writes;
  writes.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    writes.push_back({slots[i], requests[i].atom_id, requests[i].wrapped_key});
  }
  // Every written copy is read back, not only the last: a batch whose any slot did not
  // land fails as a whole.
  auto generations = (*store)->write_live_batch(writes);
  for (auto& write : writes) write.wrapped_key.fill(0);
  if (!generations) {
    return std::unexpected(
        undo_reservation(**store, slots, requests, std::move(generations.error())));
  }
  reserved.reserve(requests.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    reserved.push_back({slots[i], (*generations)[i]});
  }
  return reserved;
}

PendingAtomSlots::~PendingAtomSlots() {
  if (armed_ && !entries_.empty() && session_ != nullptr) (void)tombstone();
}

MemoryResult<void> PendingAtomSlots::append(PendingAtomSlot entry) {
  if (session_ == nullptr) {
    return std::unexpected(MemoryError::database(
        StorageError::internal("atom key allocations happen only inside a sealed lifecycle span")));
  }
  entries_.push_back(entry);
  return {};
}

StorageResult<void> PendingAtomSlots::tombstone() {
  if (session_ == nullptr) {
    return std::unexpected(StorageError::internal("track() asserted the capability"));
  }
  std::vector<TombstoneRequest> requests;
  requests.reserve(entries_.size());
  for (const auto& entry : entries_) {
    requests.push_back({entry.atom_id, entry.slot, entry.generation});
  }
  auto receipts = session_->database().tombstone_batch(*session_, requests);
  if (!receipts) return std::unexpected(std::move(receipts.error()));
  return {};
}

}  // namespace keldorn::mem
