/*
 * Every access to the map happens inside a short scope under the registry mutex, and entries leave
 * it by being moved out first and retired after that scope ends. Lookups return copies that share
 * the entry's shared parts, so a handle stays usable after its entry is removed. Atom id counters
 * are raised without the mutex, through an atomic that the handles share.
 */
#include "keldorn-mem/engine/region_registry.h"

#include "keldorn-mem/engine/atoms_tables.h"

namespace keldorn::mem {

void raise_max_atom_id(const RegionEntry& entry, std::int64_t atom_id) {
  // A negative id cast to unsigned would become a huge maximum that no later id could exceed.
  if (atom_id < 0) return;
  auto wanted = static_cast<std::uint64_t>(atom_id);
  auto& slot = *entry.max_atom_id;
  std::uint64_t seen = slot.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the counter only rises. With 10 stored and 12 wanted,
  // another thread may store 15 first; seen becomes 15 and the loop ends without lowering it.
  while (seen < wanted && !slot.compare_exchange_weak(seen, wanted, std::memory_order_acq_rel)) {
  }
}

std::optional<Region> RegionRegistry::region_handle(std::string_view name) const {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<RegionEntry> RegionRegistry::find(std::string_view name) const {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  // The cast copies only the entry part and leaves out the atoms-table name.
  return static_cast<const RegionEntry&>(it->second);
}

std::unique_ptr<RetiredRegion> RegionRegistry::take_region(
    std::string_view name, std::optional<std::int64_t> expected_region_id) {
  std::optional<RegionEntry> taken;
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return nullptr;
    // Protects an entry registered later under the same name: expecting region 7 while the name
    // now holds region 9 takes nothing.
    if (expected_region_id && it->second.region_id != *expected_region_id) return nullptr;
    taken = std::move(static_cast<RegionEntry&>(it->second));
    entries_.erase(it);
  }
  return retire(std::move(*taken));
}

std::unique_ptr<RetiredRegion> RegionRegistry::take_region_by_id(std::int64_t region_id) {
  std::optional<RegionEntry> taken;
  {
    std::lock_guard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.region_id == region_id) {
        taken = std::move(static_cast<RegionEntry&>(it->second));
        entries_.erase(it);
        // The erased iterator is no longer valid, so the loop must not advance it.
        break;
      }
    }
  }
  if (!taken) return nullptr;
  return retire(std::move(*taken));
}

std::unique_ptr<RetiredRegion> RegionRegistry::insert(std::string name, RegionEntry entry) {
  Region handle{std::move(entry), {}};
  // Built before locking, from the handle, since entry has already been moved from.
  handle.atoms_table = atoms_table_name(handle.dim, handle.metric, handle.encrypted());
  std::optional<RegionEntry> replaced;
  {
    std::lock_guard guard(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) {
      entries_.emplace(std::move(name), std::move(handle));
    } else {
      // The old entry is moved out before the assignment overwrites it, as its cached state still
      // has to be taken by retire.
      replaced = std::move(static_cast<RegionEntry&>(it->second));
      it->second = std::move(handle);
    }
  }
  if (!replaced) return nullptr;
  return retire(std::move(*replaced));
}

std::vector<std::shared_ptr<SealedCacheSlot>> RegionRegistry::sealed_cache_slots() const {
  std::lock_guard guard(mutex_);
  std::vector<std::shared_ptr<SealedCacheSlot>> slots;
  slots.reserve(entries_.size());
  // Only the shared pointers are copied here; callers lock the slots after the mutex is free.
  for (const auto& [name, entry] : entries_) slots.push_back(entry.sealed_cache);
  return slots;
}

std::size_t RegionRegistry::size() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

// The slot must be emptied before entry is moved into the result. Handles copied earlier share the
// slot, so they find it empty too.
std::unique_ptr<RetiredRegion> RegionRegistry::retire(RegionEntry entry) {
  // Taken after the registry mutex is released: the slot's lock never nests in it.
  auto state = entry.sealed_cache->take();
  return std::make_unique<RetiredRegion>(std::move(entry), std::move(state));
}

}  // namespace keldorn::mem
