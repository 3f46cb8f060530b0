// The engine's two erasure listeners, registered with the database at engine open.
// The atom hook takes out every cached sealed state that covers an erased atom; the
// region hook takes the erased region's entry out of the registry. Neither releases
// what it takes: the database appends it to the erasing operation's retired list,
// released after the engine's session lock. Each holds only a weak reference to the
// registry, so once the engine is gone it does nothing. They run on the erasing
// thread with no database lock held, and take the registry mutex and one slot lock at
// a time, never both. An operation that empties a region's cached state itself retires
// it the same way.
#pragma once

#include <memory>

#include "keldorn-mem/engine/region_registry.h"
#include "keldorn/database_handle.h"
#include "keldorn/key_erasure_listeners.h"

namespace keldorn::mem {

class AtomErasureHook final : public AtomErasureListener {
 public:
  explicit AtomErasureHook(std::weak_ptr<RegionRegistry> registry)
      : registry_(std::move(registry)) {}
  ErasureWorkList on_atoms_erased(std::span<const std::uint64_t> atom_ids) override;

 private:
  std::weak_ptr<RegionRegistry> registry_;
};

class RegionErasureHook final : public RegionErasureListener {
 public:
  explicit RegionErasureHook(std::weak_ptr<RegionRegistry> registry)
      : registry_(std::move(registry)) {}
  std::unique_ptr<ErasureWork> on_region_erased(std::uint64_t region_id) override;

 private:
  std::weak_ptr<RegionRegistry> registry_;
};

// Takes the slot's cached state, if any, into `session`'s retired list, so that it is
// released after the operation's locks, as the states the hooks take are.
void retire_sealed_cache(SealedCacheSlot& slot, DatabaseHandle& session);

}  // namespace keldorn::mem
