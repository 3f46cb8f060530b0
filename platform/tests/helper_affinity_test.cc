/*
 * Checks how helper threads are placed relative to the processor their caller runs on. The tests
 * pin the calling thread, ask for placement and then read the mask of a live sleeping helper from
 * the kernel. The fixture saves and restores the thread's mask, because pinning would otherwise
 * carry over into later tests.
 */
#include "platform/helper_affinity.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace keldorn::platform {
namespace {

cpu_set_t own_mask() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  // Process id 0 means the calling thread, not the whole process.
  EXPECT_EQ(::sched_getaffinity(0, sizeof(mask), &mask), 0);
  return mask;
}

cpu_set_t mask_of(pthread_t thread) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  EXPECT_EQ(::pthread_getaffinity_np(thread, sizeof(mask), &mask), 0);
  return mask;
}

std::vector<int> processors_of(const cpu_set_t& mask) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

void run_on(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Once this returns, the thread is running on the given processor, so the placement that follows
  // sees it there.
  ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
}

// A thread that waits until released, so its mask can be read while it lives; it
// starts with the mask of the thread that makes it.
class SleepingHelper {
 public:
  SleepingHelper()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          // The predicate is tested before sleeping, so a release that comes before the wait is
          // not lost.
          released_cv_.wait(lock, [this] { return released_; });
        }) {}
  ~SleepingHelper() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    // The thread uses the other members, so it must have ended before they are destroyed.
    thread_.join();
  }
  pthread_t handle() { return thread_.native_handle(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  // Declared last so that the mutex, the condition and the flag are initialised before the thread
  // starts using them.
  std::thread thread_;
};

// Puts the test thread's own mask back whatever the test did to it.
class HelperAffinityTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = own_mask(); }
  void TearDown() override { ::sched_setaffinity(0, sizeof(saved_), &saved_); }
  cpu_set_t saved_;
};

TEST_F(HelperAffinityTest, KeepsHelpersOffTheCallersProcessorAndFollowsItsMoves) {
  const std::vector<int> usable = processors_of(saved_);
  if (usable.size() < 2) GTEST_SKIP() << "needs two usable processors";
  // Made before the caller is pinned, so it inherits the full mask.
  SleepingHelper helper;
  HelperAffinity placement;
  const pthread_t helpers[] = {helper.handle()};

  // The second round shows that a move is followed. With processors 0 to 3 usable, caller 0 gives
  // the helper 1, 2 and 3, and caller 1 gives it 0, 2 and 3, so the first processor comes back.
  for (int caller : {usable[0], usable[1]}) {
    run_on(caller);
    placement.keep_off_caller(helpers);
    cpu_set_t expected = saved_;
    CPU_CLR(caller, &expected);
    const cpu_set_t placed = mask_of(helper.handle());
    EXPECT_TRUE(CPU_EQUAL(&placed, &expected)) << "caller on " << caller;
  }

  // From the processor of the last call the masks are left as they are.
  cpu_set_t elsewhere;
  CPU_ZERO(&elsewhere);
  CPU_SET(usable[0], &elsewhere);
  ASSERT_EQ(::pthread_setaffinity_np(helper.handle(), sizeof(elsewhere), &elsewhere), 0);
  // The caller has not moved since the last round of the loop.
  placement.keep_off_caller(helpers);
  const cpu_set_t kept = mask_of(helper.handle());
  EXPECT_TRUE(CPU_EQUAL(&kept, &elsewhere));
}

TEST_F(HelperAffinityTest, LeavesHelpersAloneWithOneUsableProcessor) {
  const std::vector<int> usable = processors_of(saved_);
  // Pinning comes first here, so the helper inherits a mask of one processor. Taking the caller's
  // processor away would leave it none.
  run_on(usable.front());
  SleepingHelper helper;
  HelperAffinity placement;
  const pthread_t helpers[] = {helper.handle()};
  placement.keep_off_caller(helpers);
  const cpu_set_t placed = mask_of(helper.handle());
  EXPECT_EQ(processors_of(placed), std::vector<int>{usable.front()});
}

}  // namespace
}  // namespace keldorn::platform
