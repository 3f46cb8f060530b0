// A lent set runs a job beside its caller on threads that are not the caller's, each
// thread at most once, and nothing of the job runs once wait() has returned; a set of no
// threads lends none, so the caller does all of a pipeline's work.
#include "keldorn-txn/helper_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "keldorn-txn/commit_seal_helpers.h"
#include "platform/usable_cores.h"

namespace keldorn::txn {
namespace {

TEST(HelperThreads, DefaultSetIsTheCommitsCountOnThisMachine) {
  const HelperThreads helpers;
  EXPECT_EQ(helpers.count(), CommitSealHelpers::helpers_for(platform::usable_cores()));
  EXPECT_LE(helpers.count(), 3u);
}

TEST(HelperThreads, EachThreadRunsALentJobAtMostOnceAndNoneAfterTheWait) {
  HelperThreads helpers(3);
  ASSERT_EQ(helpers.count(), 3u);
  const LentThreads lent = helpers.lend();
  ASSERT_TRUE(lent.start);
  std::mutex lock;
  std::multiset<std::thread::id> runners;
  std::atomic<int> running{0};
  const std::function<void()> job = [&] {
    running.fetch_add(1);
    {
      std::lock_guard guard(lock);
      runners.insert(std::this_thread::get_id());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running.fetch_sub(1);
  };
  lent.start(job);
  job();
  lent.wait();
  EXPECT_EQ(running.load(), 0);
  const std::size_t runs = runners.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard guard(lock);
  EXPECT_EQ(runners.size(), runs) << "a thread ran the job after the wait";
  EXPECT_EQ(runners.count(std::this_thread::get_id()), 1u);
  EXPECT_LE(runs, 4u);
  for (const std::thread::id& id : runners) EXPECT_EQ(runners.count(id), 1u);
}

TEST(HelperThreads, ASetLendsToOneJobAfterAnother) {
  HelperThreads helpers(2);
  const LentThreads lent = helpers.lend();
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> runs{0};
    const std::function<void()> job = [&] { runs.fetch_add(1); };
    lent.start(job);
    job();
    lent.wait();
    const int seen = runs.load();
    EXPECT_GE(seen, 1);
    EXPECT_LE(seen, 3);
  }
}

TEST(HelperThreads, ASetOfNoThreadsLendsNone) {
  HelperThreads helpers(0);
  EXPECT_EQ(helpers.count(), 0u);
  const LentThreads lent = helpers.lend();
  EXPECT_FALSE(lent.start);
  EXPECT_FALSE(lent.wait);
  std::set<std::thread::id> makers;
  RunPipeline pipeline(8, [&](std::size_t) { makers.insert(std::this_thread::get_id()); }, lent);
  pipeline.wait_for_all();
  EXPECT_EQ(makers, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace keldorn::txn
