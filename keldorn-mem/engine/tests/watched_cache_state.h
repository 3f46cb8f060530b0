// A region's cached sealed state for tests of when it is released: as it goes it notes
// whether the engine's session and write locks were both free. Another thread asks,
// since the releasing thread may be the one holding them.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "keldorn-mem/engine/engine_locks.h"
#include "keldorn-mem/records/region_entry.h"

namespace keldorn::mem::testing {

class WatchedState final : public SealedCacheState {
 public:
  WatchedState(std::shared_ptr<const EngineLocks> locks, std::optional<bool>& released_unlocked)
      : locks_(std::move(locks)), released_unlocked_(released_unlocked) {}
  ~WatchedState() override {
    released_unlocked_ = std::async(std::launch::async, [this] {
                           return free(locks_->session_lock) && free(locks_->write_lock);
                         }).get();
  }

 private:
  static bool free(std::mutex& lock) {
    if (!lock.try_lock()) return false;
    lock.unlock();
    return true;
  }
  std::shared_ptr<const EngineLocks> locks_;
  std::optional<bool>& released_unlocked_;
};

}  // namespace keldorn::mem::testing
