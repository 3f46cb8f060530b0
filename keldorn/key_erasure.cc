/*
 * Runs both erasures in the same order: pin check, store work, listeners, then the result. A
 * pinned key returns before the stores and listeners are reached.
 */
#include "keldorn/key_erasure.h"

namespace keldorn {

namespace {

void append(ErasureWorkList& pending, ErasureWorkList work) {
  for (auto& item : work) pending.push_back(std::move(item));
}

}  // namespace

StorageResult<std::vector<TombstoneReceipt>> tombstone_batch(
    ErasureContext context, std::span<const TombstoneRequest> requests) {
  if (requests.empty()) return std::vector<TombstoneReceipt>{};

  std::vector<std::uint64_t> atom_ids;
  atom_ids.reserve(requests.size());
  for (const auto& request : requests) atom_ids.push_back(request.atom_id);
  if (auto pinned = context.pins.first_pinned_atom(atom_ids)) {
    return std::unexpected(StorageError::atom_in_use(*pinned));
  }

  // The store mutex is taken and released inside; the listeners run after it.
  auto receipts = context.stores.tombstone_atom_slots(requests);
  // The listeners get every requested id, not just those with receipts: for atoms 7 and 9 they
  // hear of both even if the store call failed. The result is therefore held and returned
  // afterwards.
  append(context.pending, context.listeners.notify_atom_erasure(atom_ids));
  return receipts;
}

StorageResult<void> forget_region_key(ErasureContext context, std::uint32_t slot,
                                      std::uint64_t region_id, std::uint64_t expected_generation) {
  if (context.pins.region_pinned(region_id)) {
    return std::unexpected(StorageError::region_in_use(region_id));
  }
  // Kept without an early return, so a failure still reaches the listeners.
  auto result = context.stores.forget_region_slot(slot, region_id, expected_generation);
  append(context.pending, context.listeners.notify_region_erasure(region_id));
  return result;
}

}  // namespace keldorn
