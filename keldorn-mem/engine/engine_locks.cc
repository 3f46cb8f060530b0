/*
 * Finds or creates the lock set shared through the database's registry, and wraps a hold on it in
 * an object that a DatabaseHandle carries. The session lock is taken in the constructor's
 * initializer list and the write lock in its body, which fixes their order.
 */
#include "keldorn-mem/engine/engine_locks.h"

namespace keldorn::mem {

namespace {

constexpr std::string_view kEngineLocksKey = "keldorn-mem.engine-locks";

// The session lock and, when taken, the write lock; the write lock goes first.
class EngineLockHold final : public HeldLock {
 public:
  EngineLockHold(std::shared_ptr<const EngineLocks> locks, bool with_write_lock)
      : locks_(std::move(locks)), session_(locks_->session_lock) {
    if (with_write_lock) write_ = std::unique_lock<std::mutex>(locks_->write_lock);
  }
  ~EngineLockHold() override {
    if (write_.owns_lock()) write_.unlock();
    session_.unlock();
  }

 private:
  // Declared first because session_ is initialized through it, and destroyed last so the mutexes
  // outlive both guards.
  std::shared_ptr<const EngineLocks> locks_;
  std::unique_lock<std::mutex> session_;
  std::unique_lock<std::mutex> write_;
};

}  // namespace

std::shared_ptr<const EngineLocks> engine_locks(Database& database) {
  // Held across lookup and insert, so two engines starting together cannot each register a set.
  auto registry = database.extensions()->lock();
  if (auto found = registry.get<EngineLocks>(kEngineLocksKey)) return found;
  auto made = std::make_shared<const EngineLocks>();
  registry.insert<EngineLocks>(std::string(kEngineLocksKey), made);
  return made;
}

DatabaseHandle lock_engine_session(const std::shared_ptr<Database>& database,
                                   std::shared_ptr<const EngineLocks> locks, bool with_write_lock) {
  DatabaseHandle handle(database);
  handle.hold_lock(std::make_unique<EngineLockHold>(std::move(locks), with_write_lock));
  return handle;
}

}  // namespace keldorn::mem
