/*
 * Checks what a DatabaseHandle does when it is destroyed: it frees its lock first and then drops
 * the pending erasure work in the order it was added.
 */
#include "keldorn/database_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keldorn {
namespace {

// The destructors below write through this pointer, so it must be set, and the vector alive, until
// the last logged object is gone.
std::vector<std::string>* g_log = nullptr;

struct LoggedWork : ErasureWork {
  explicit LoggedWork(std::string n) : name(std::move(n)) {}
  ~LoggedWork() override { g_log->push_back(name); }
  std::string name;
};

struct LoggedLock : HeldLock {
  ~LoggedLock() override { g_log->push_back("lock"); }
};

TEST(DatabaseHandleTest, ReleaseDropsTheLockThenTheWorkInOrder) {
  std::vector<std::string> log;
  g_log = &log;
  {
    DatabaseHandle handle(nullptr);
    handle.hold_lock(std::make_unique<LoggedLock>());
    ErasureWorkList items;
    items.push_back(std::make_unique<LoggedWork>("a"));
    items.push_back(std::make_unique<LoggedWork>("b"));
    handle.append_pending(std::move(items));
    // Added directly behind the appended list, so "c" must be dropped last.
    handle.pending_work().push_back(std::make_unique<LoggedWork>("c"));
    EXPECT_TRUE(handle.holds_lock());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"lock", "a", "b", "c"}));
  g_log = nullptr;
}

TEST(DatabaseHandleTest, HeldLockIsReleasedWithTheHandle) {
  std::mutex m;
  {
    DatabaseHandle handle(nullptr);
    // The guard is moved into the handle, whose end is then what unlocks the mutex.
    handle.hold_lock(
        std::make_unique<OwnedLock<std::unique_lock<std::mutex>>>(std::unique_lock(m)));
    EXPECT_FALSE(m.try_lock());
  }
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

}  // namespace
}  // namespace keldorn
