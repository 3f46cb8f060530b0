#include "keldorn-mem/records/kept_thread.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace keldorn::mem {
namespace {

TEST(KeptThread, JoinWaitsForTheWorkAndItsCapturesToGo) {
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  std::atomic<bool> ran{false};
  KeptThread kept([&ran, captured = std::move(captured)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ran = *captured == 7;
  });
  EXPECT_TRUE(kept.joinable());
  kept.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(watch.expired()) << "the work's captures outlived join()";
  EXPECT_FALSE(kept.joinable());
  kept.join();  // a second join does nothing
}

TEST(KeptThread, AFinishedThreadRunsTheNextWork) {
  std::thread::id first;
  KeptThread([&] { first = std::this_thread::get_id(); }).join();
  std::thread::id second;
  KeptThread([&] { second = std::this_thread::get_id(); }).join();
  EXPECT_EQ(first, second);
  EXPECT_NE(second, std::this_thread::get_id());
}

TEST(KeptThread, WorkStartedWhileOtherWorkRunsRunsBesideIt) {
  // Each waits for the other to start: only two threads at once end both.
  std::promise<void> a_started;
  std::promise<void> b_started;
  std::atomic<int> ended{0};
  KeptThread a([&] {
    a_started.set_value();
    if (b_started.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      ++ended;
    }
  });
  KeptThread b([&] {
    b_started.set_value();
    if (a_started.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      ++ended;
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(ended, 2);
}

TEST(KeptThread, MovingJoinsTheWorkItReplaces) {
  std::atomic<bool> first_done{false};
  KeptThread kept([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first_done = true;
  });
  std::atomic<bool> second_done{false};
  kept = KeptThread([&] { second_done = true; });
  EXPECT_TRUE(first_done) << "assignment dropped running work unjoined";
  KeptThread moved(std::move(kept));
  EXPECT_FALSE(kept.joinable());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  moved.join();
  EXPECT_TRUE(second_done);
}

TEST(KeptThread, AForkedChildStartsThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a threaded process";
#endif
  // The parent's kept thread is idle at the fork; the child does not have it.
  KeptThread([] {}).join();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a child that waits on its parent's threads dies instead of hanging
    std::atomic<bool> ran{false};
    KeptThread([&] { ran = true; }).join();
    _exit(ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's work never ran, status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace keldorn::mem
