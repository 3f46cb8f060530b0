/*
 * Moves and releases a session's handle so that its lock and pending work are let go exactly once.
 */
#include "keldorn/database_handle.h"

namespace keldorn {

DatabaseHandle& DatabaseHandle::operator=(DatabaseHandle&& other) noexcept {
  if (this != &other) {
    release();
    // Replaced only after release(), so the old database outlives its work items.
    database_ = std::move(other.database_);
    held_lock_ = std::move(other.held_lock_);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

void DatabaseHandle::append_pending(ErasureWorkList items) {
  for (auto& item : items) pending_.push_back(std::move(item));
}

void DatabaseHandle::release() {
  held_lock_.reset();
  // Detached first, so items may touch pending_ during the loop.
  ErasureWorkList items = std::move(pending_);
  pending_.clear();
  for (auto& item : items) item.reset();
}

}  // namespace keldorn
