/*
 * Carries the key slots of new atoms from reservation to the end of the write that took them.
 * Staged slots are either settled at once or held, shared with a step queued on the transaction.
 * Their entries join entries_, the list that tombstone() erases, only after a successful settle;
 * until then undoing them is the stage's work.
 */
#include "keldorn-mem/keys/pending_atom_slots.h"

#include <fmt/format.h>

#include <string>

#include "keldorn-base/try.h"
#include "keldorn-mem/keys/staged_atom_slots.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::mem {

StorageResult<std::vector<ReservedAtomSlot>> reserve_atom_slots(
    Database& db, std::span<const AtomSlotRequest> requests) {
  auto staged = stage_atom_slots(db, requests, /*flush_aside=*/false);
  if (!staged) return std::unexpected(std::move(staged.error()));
  auto slots = staged->slots();
  if (!slots) return std::unexpected(std::move(slots.error()));
  // The span points into the stage, which ends with this function, so the slots are copied out.
  return std::vector<ReservedAtomSlot>(slots->begin(), slots->end());
}

PendingAtomSlots::PendingAtomSlots(DatabaseHandle* session) : session_(session) {}

PendingAtomSlots::~PendingAtomSlots() {
  // Held slots dropped unsettled are waited for and undone by their stage.
  held_.reset();
  if (armed_ && !entries_.empty() && session_ != nullptr) (void)tombstone();
}

MemoryResult<void> PendingAtomSlots::settle_now(StagedAtomSlots staged,
                                                std::vector<PendingAtomSlot> entries) {
  auto settled = staged.settle();
  if (!settled) return std::unexpected(MemoryError::database(std::move(settled.error())));
  for (const auto& entry : entries) TRY(append(entry));
  return {};
}

MemoryResult<void> PendingAtomSlots::hold_until_commit(StagedAtomSlots staged,
                                                       std::vector<PendingAtomSlot> entries,
                                                       txn::WriteTxn& txn) {
  if (session_ == nullptr || held_) return settle_now(std::move(staged), std::move(entries));
  held_ = std::make_shared<StagedAtomSlots>(std::move(staged));
  held_entries_ = std::move(entries);
  // The step keeps the stage alive: a tracker dropped before the commit leaves the wait
  // to the commit, or, when the transaction is dropped, to the stage's own undo.
  txn.before_switch.push_back([held = held_]() { return held->settle(); });
  return {};
}

MemoryResult<void> PendingAtomSlots::settle_held() {
  if (!held_) return {};
  auto settled = held_->settle();
  // The stage and its entries are let go before the outcome is checked: a failed flush has already
  // undone these slots, so none may reach entries_ and be tombstoned.
  held_.reset();
  std::vector<PendingAtomSlot> entries = std::move(held_entries_);
  held_entries_.clear();
  if (!settled) return std::unexpected(MemoryError::database(std::move(settled.error())));
  entries_.insert(entries_.end(), entries.begin(), entries.end());
  return {};
}

std::optional<MemoryError> PendingAtomSlots::take_commit_refusal() {
  // An unsettled stage is left alone, so this never waits. Slots that settled well stay held, for
  // settle_held() to move into entries_ when the write failed for another reason.
  if (!held_ || !held_->settled()) return std::nullopt;
  auto settled = held_->settle();
  if (settled) return std::nullopt;
  held_.reset();
  held_entries_.clear();
  return MemoryError::database(std::move(settled.error()));
}

MemoryResult<void> PendingAtomSlots::append(PendingAtomSlot entry) {
  if (session_ == nullptr) {
    return std::unexpected(MemoryError::database(
        StorageError::internal("atom key allocations happen only inside a sealed lifecycle span")));
  }
  entries_.push_back(entry);
  return {};
}

// The entries stay listed whatever the outcome. track() disarms only on success, so after a
// failure there the destructor sends the same batch once more.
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
