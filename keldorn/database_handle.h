// What one session (a SQL connection, the memory engine) keeps beside the shared
// database: the database itself, an optional lock its owner holds, and the follow-up
// work that key erasures handed to this session. Releasing the handle releases the
// lock first, then the pending work items in list order (each item's own release does
// whatever its producer made it do).
#pragma once

#include <memory>
#include <mutex>

#include "keldorn/key_erasure_listeners.h"

namespace keldorn {

class Database;

// A lock the handle's owner holds for the handle's life; which lock is the owner's
// choice, so it is kept type-erased and released by destruction.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

template <typename Lock>
class OwnedLock final : public HeldLock {
 public:
  explicit OwnedLock(Lock lock) : lock_(std::move(lock)) {}

 private:
  Lock lock_;
};

class DatabaseHandle {
 public:
  explicit DatabaseHandle(std::shared_ptr<Database> database) : database_(std::move(database)) {}
  ~DatabaseHandle() { release(); }
  DatabaseHandle(DatabaseHandle&&) noexcept = default;
  DatabaseHandle& operator=(DatabaseHandle&& other) noexcept;
  DatabaseHandle(const DatabaseHandle&) = delete;
  DatabaseHandle& operator=(const DatabaseHandle&) = delete;

  Database& database() const { return *database_; }
  const std::shared_ptr<Database>& shared_database() const { return database_; }

  void hold_lock(std::unique_ptr<HeldLock> lock) { held_lock_ = std::move(lock); }
  bool holds_lock() const { return held_lock_ != nullptr; }

  // The erasures' follow-up work, oldest first. Erasures gather their items in a list
  // of their own and append it when they finish, so nothing a listener does to this
  // handle while they run can collide with them.
  ErasureWorkList& pending_work() { return pending_; }
  void append_pending(ErasureWorkList items);

  // Releases the held lock, then the pending work in list order. The database stays.
  void release();

 private:
  std::shared_ptr<Database> database_;
  std::unique_ptr<HeldLock> held_lock_;
  ErasureWorkList pending_;
};

}  // namespace keldorn
