/*
 * Counts pins per id in a map guarded by one mutex. The list calls hold the lock for the whole
 * list, so other threads see all of its pins or releases at once.
 */
#include "keldorn/pin_map.h"

namespace keldorn {

void PinMap::pin(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // operator[] starts a new id at 0, so its first pin makes 1.
  ++counts_[id];
}

void PinMap::pin_all(std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  for (auto id : ids) ++counts_[id];
}

// The caller holds mutex_. Erasing at zero lets pinned() and empty() test for entries without
// reading counts.
void PinMap::unpin_locked(std::uint64_t id) {
  auto it = counts_.find(id);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

void PinMap::unpin(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  unpin_locked(id);
}

void PinMap::unpin_all(std::span<const std::uint64_t> ids) {
  std::lock_guard lock(mutex_);
  for (auto id : ids) {
    // With no entries left, the remaining ids have nothing to release.
    if (counts_.empty()) break;
    unpin_locked(id);
  }
}

bool PinMap::pinned(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  return counts_.contains(id);
}

std::optional<std::uint64_t> PinMap::first_pinned(std::span<const std::uint64_t> ids) const {
  std::lock_guard lock(mutex_);
  for (auto id : ids) {
    if (counts_.contains(id)) return id;
  }
  return std::nullopt;
}

std::uint64_t PinMap::count(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(id);
  return it == counts_.end() ? 0 : it->second;
}

bool PinMap::empty() const {
  std::lock_guard lock(mutex_);
  return counts_.empty();
}

}  // namespace keldorn
