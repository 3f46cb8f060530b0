/*
 * Keeps two separate lists of weak listener references, for atom and for region key erasures, each
 * under its own mutex. A notification copies the live listeners into strong references under the
 * lock, then calls them with the lock released and gathers their work into one list.
 */
#include "keldorn/key_erasure_listeners.h"

#include <algorithm>

namespace keldorn {

namespace {

// Strong references to the live listeners in order; dead entries leave the list.
template <typename Listener>
std::vector<std::shared_ptr<Listener>> collect_live(std::mutex& mutex,
                                                    std::vector<std::weak_ptr<Listener>>& list) {
  std::vector<std::shared_ptr<Listener>> live;
  std::lock_guard lock(mutex);
  live.reserve(list.size());
  std::erase_if(list, [&](const std::weak_ptr<Listener>& entry) {
    auto strong = entry.lock();
    if (!strong) return true;
    live.push_back(std::move(strong));
    return false;
  });
  return live;
}

}  // namespace

void ErasureListeners::add_atom_listener(std::weak_ptr<AtomErasureListener> listener) {
  std::lock_guard lock(atom_mutex_);
  atom_listeners_.push_back(std::move(listener));
}

void ErasureListeners::add_region_listener(std::weak_ptr<RegionErasureListener> listener) {
  std::lock_guard lock(region_mutex_);
  region_listeners_.push_back(std::move(listener));
}

ErasureWorkList ErasureListeners::notify_atom_erasure(std::span<const std::uint64_t> atom_ids) {
  ErasureWorkList work;
  // The range expression is evaluated once, so the mutex is free again before the first call, and
  // the copied references keep each listener alive until the loop ends.
  for (const auto& listener : collect_live(atom_mutex_, atom_listeners_)) {
    auto items = listener->on_atoms_erased(atom_ids);
    std::move(items.begin(), items.end(), std::back_inserter(work));
  }
  return work;
}

ErasureWorkList ErasureListeners::notify_region_erasure(std::uint64_t region_id) {
  ErasureWorkList work;
  for (const auto& listener : collect_live(region_mutex_, region_listeners_)) {
    // A null item means no follow-up work and is left out.
    if (auto item = listener->on_region_erased(region_id)) work.push_back(std::move(item));
  }
  return work;
}

}  // namespace keldorn
