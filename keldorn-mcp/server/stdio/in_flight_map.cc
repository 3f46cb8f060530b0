/*
 * Tracks requests by id under one mutex, while each entry settles its own fate through an atomic
 * state outside that lock. insert() registers a request, mark_answered() or cancel() takes it out
 * of Pending, and remove() drops it from the map as a separate step. Cancelling alone therefore
 * leaves the id in flight.
 */
#include "keldorn-mcp/server/stdio/in_flight_map.h"

#include <array>
#include <span>

#include "keldorn-crypto/xxh64.h"
#include "platform/system.h"

namespace keldorn::mcp {

bool InFlightEntry::switch_from_pending(EntryState to) {
  EntryState expected = EntryState::Pending;
  return state_.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
}

bool InFlightEntry::mark_answered() {
  return switch_from_pending(EntryState::Answered);
}

bool InFlightEntry::cancel() {
  // The flag is raised only after the swap is won, so a cancel that comes after the answer leaves
  // it untouched.
  if (!cancellable_ || !switch_from_pending(EntryState::Cancelled)) return false;
  cancellation_flag_->store(1, std::memory_order_release);
  return true;
}

namespace {

std::uint64_t random_seed() {
  std::array<std::uint8_t, 8> bytes{};
  if (!platform::fill_random(bytes)) return platform::monotonic_nanos() ^ 0x9e3779b97f4a7c15ULL;
  std::uint64_t seed = 0;
  for (std::uint8_t b : bytes) seed = (seed << 8) | b;
  return seed;
}

}  // namespace

std::size_t InFlightMap::KeyedHash::operator()(const RequestId& id) const {
  // Ids with equal text but different kinds are hashed under different seeds.
  std::uint64_t kind_seed = seed ^ (static_cast<std::uint64_t>(id.kind) * 0x100000001b3ULL);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(id.text.data()), id.text.size());
  return static_cast<std::size_t>(crypto::xxh64(bytes, kind_seed));
}

InFlightMap::InFlightMap() : entries_(16, KeyedHash{random_seed()}) {}

SharedEntry InFlightMap::insert(const RequestId& id, bool cancellable) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id, nullptr);
  if (!inserted) return nullptr;
  it->second = std::make_shared<InFlightEntry>(cancellable);
  return it->second;
}

void InFlightMap::remove(const RequestId& id, const InFlightEntry* entry) {
  // Declared before the lock, so it is destroyed after the unlock and an entry's last reference is
  // not freed under the mutex.
  SharedEntry dropped;
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // Comparing pointers keeps a late remove for an old request from dropping a newer one that
  // reuses its id.
  if (it == entries_.end() || it->second.get() != entry) return;
  dropped = std::move(it->second);
  entries_.erase(it);
}

void InFlightMap::cancel_by_id(const RequestId& id) {
  SharedEntry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    // The copy keeps the entry alive after the unlock, even if another thread removes it from the
    // map.
    entry = it->second;
  }
  entry->cancel();
}

void InFlightMap::cancel_all() {
  std::vector<SharedEntry> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(entries_.size());
    for (auto& [id, entry] : entries_) all.push_back(entry);
  }
  for (auto& entry : all) entry->cancel();
}

bool InFlightMap::contains(const RequestId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.contains(id);
}

std::size_t InFlightMap::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace keldorn::mcp
