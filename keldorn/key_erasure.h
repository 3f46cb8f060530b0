// Erasing keys at the database: a batch of atom keys, or one region key. Both refuse a
// key that is pinned (in use by a running operation) before touching any store, take
// the store mutex for all their file work, load the store on first use but never
// create it, and persist every tombstone with a read-back check. Afterwards, with no
// database lock held, the erasure listeners are told and their follow-up work is
// appended to the caller's pending list, whether the erasure succeeded or failed.
//
// Lock order: pin lock (released), then store mutex (released), then listener lock
// (released before any listener runs).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn/key_erasure_listeners.h"
#include "keldorn/key_erasure_types.h"
#include "keldorn/key_slot_stores.h"

namespace keldorn {

// The database's pin maps as the erasure checks them; each call takes and releases
// its own pin lock.
class ErasurePins {
 public:
  virtual ~ErasurePins() = default;
  // The first pinned atom id in list order, if any.
  virtual std::optional<std::uint64_t> first_pinned_atom(
      std::span<const std::uint64_t> atom_ids) const = 0;
  virtual bool region_pinned(std::uint64_t region_id) const = 0;
};

// The pieces of the database an erasure works with. `pending` is the calling
// session's pending work list, used exclusively for the duration of the call.
struct ErasureContext {
  KeySlotStores& stores;
  ErasureListeners& listeners;
  const ErasurePins& pins;
  ErasureWorkList& pending;
};

// One receipt per key destroyed by this call, in request order. An empty batch returns
// at once; a pinned atom fails the batch with AtomInUse before any store access and
// without telling the listeners.
StorageResult<std::vector<TombstoneReceipt>> tombstone_batch(
    ErasureContext context, std::span<const TombstoneRequest> requests);

// Erases a region's key. A pinned region is RegionInUse with nothing else done; a slot
// already tombstoned past `expected_generation` succeeds (at most scrubbing a copy).
StorageResult<void> forget_region_key(ErasureContext context, std::uint32_t slot,
                                      std::uint64_t region_id, std::uint64_t expected_generation);

}  // namespace keldorn
