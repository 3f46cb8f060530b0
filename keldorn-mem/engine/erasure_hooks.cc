/*
 * Takes cached sealed states out of their slots when atoms are erased or a cache is retired, and
 * passes region erasure on to the registry. Removed states are wrapped as work items for the
 * caller or session to release later, not destroyed under a slot's lock. Both hooks do nothing
 * once the registry is gone.
 */
#include "keldorn-mem/engine/erasure_hooks.h"

#include <limits>
#include <unordered_set>

namespace keldorn::mem {

namespace {

// A cached state taken out of its slot, released with the retired list.
class RetiredSealedState final : public ErasureWork {
 public:
  explicit RetiredSealedState(std::unique_ptr<SealedCacheState> state) : state_(std::move(state)) {}

 private:
  std::unique_ptr<SealedCacheState> state_;
};

}  // namespace

ErasureWorkList AtomErasureHook::on_atoms_erased(std::span<const std::uint64_t> atom_ids) {
  ErasureWorkList retired;
  auto registry = registry_.lock();
  if (!registry) return retired;
  std::unordered_set<std::int64_t> erased;
  for (std::uint64_t id : atom_ids) {
    // Ids above the signed range are the negative ids of the engine's own numbering.
    if (id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      erased.insert(static_cast<std::int64_t>(id));
    }
  }
  if (erased.empty()) return retired;
  for (const auto& slot : registry->sealed_cache_slots()) {
    // The lock covers both the test and the move, so the state judged is the one removed. Moving
    // it out leaves the slot empty.
    std::unique_lock guard(slot->lock);
    if (!slot->state || slot->state->covered_ids.empty()) continue;
    bool covers = false;
    // One erased id among the covered ones is enough to retire the whole state.
    for (std::int64_t id : erased) {
      if (slot->state->covered_ids.contains(id)) {
        covers = true;
        break;
      }
    }
    if (covers) retired.push_back(std::make_unique<RetiredSealedState>(std::move(slot->state)));
  }
  return retired;
}

std::unique_ptr<ErasureWork> RegionErasureHook::on_region_erased(std::uint64_t region_id) {
  auto registry = registry_.lock();
  if (!registry) return nullptr;
  // Checked before the cast, which would turn a larger id into a negative one.
  if (region_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return nullptr;
  }
  return registry->take_region_by_id(static_cast<std::int64_t>(region_id));
}

void retire_sealed_cache(SealedCacheSlot& slot, DatabaseHandle& session) {
  auto state = slot.take();
  if (!state) return;
  ErasureWorkList items;
  items.push_back(std::make_unique<RetiredSealedState>(std::move(state)));
  session.append_pending(std::move(items));
}

}  // namespace keldorn::mem
