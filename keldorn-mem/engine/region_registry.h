// The registry of opened regions: a map from the folded region name to its entry,
// under one mutex held only for single lookups, insertions and removals (never across
// SQL, never together with a sealed-cache lock). Taking an entry out removes it under
// the mutex, then empties its sealed-cache slot under that slot's write lock, and
// hands both over as a RetiredRegion, which an operation parks in its retired list
// (released after the engine's session lock) or releases at once. The engine owns the
// registry; its erasure hooks hold weak references.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keldorn-mem/records/region_entry.h"
#include "keldorn/key_erasure_listeners.h"

namespace keldorn::mem {

// An entry taken out of the registry. Releasing it drops the cached state first, then
// the entry (whose region keys are wiped once no handle shares them).
class RetiredRegion final : public ErasureWork {
 public:
  RetiredRegion(RegionEntry entry, std::unique_ptr<SealedCacheState> state)
      : entry_(std::move(entry)), state_(std::move(state)) {}

  std::int64_t region_id() const { return entry_.region_id; }
  const RegionEntry& entry() const { return entry_; }

 private:
  // Declared before the state, so the state goes first.
  RegionEntry entry_;
  std::unique_ptr<SealedCacheState> state_;
};

class RegionRegistry {
 public:
  // A handle on the entry under `name`, with its atoms-table name; none when absent.
  std::optional<Region> region_handle(std::string_view name) const;
  // The entry under `name` as it is now (shared parts shared), or none.
  std::optional<RegionEntry> find(std::string_view name) const;

  // Removes the entry under `name` (only when it carries `expected_region_id`, if
  // given) and retires it; null when nothing was taken.
  std::unique_ptr<RetiredRegion> take_region(std::string_view name,
                                             std::optional<std::int64_t> expected_region_id);
  // The same for the first entry carrying `region_id`.
  std::unique_ptr<RetiredRegion> take_region_by_id(std::int64_t region_id);
  // Puts `entry` under `name`; an entry it replaces comes back retired.
  std::unique_ptr<RetiredRegion> insert(std::string name, RegionEntry entry);

  // Shared handles on every entry's sealed-cache slot.
  std::vector<std::shared_ptr<SealedCacheSlot>> sealed_cache_slots() const;
  std::size_t size() const;

 private:
  static std::unique_ptr<RetiredRegion> retire(RegionEntry entry);

  // Looked up by a name view without building a key string.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };

  mutable std::mutex mutex_;
  // Each entry kept as the handle it gives, its atoms-table name made once at insert.
  std::unordered_map<std::string, Region, NameHash, std::equal_to<>> entries_;
};

}  // namespace keldorn::mem
