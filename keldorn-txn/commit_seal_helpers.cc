/*
 * Runs a job on the calling thread and on helper threads that sleep between jobs. start()
 * publishes the job with a new generation number under the mutex, serve() compares that number
 * with the last one it saw, and wait() blocks until the running count is zero. The job object must
 * stay alive from start() to the end of wait(), as for_each_index() arranges.
 */
#include "keldorn-txn/commit_seal_helpers.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace keldorn::txn {

CommitSealHelpers::CommitSealHelpers(std::size_t count) {
  threads_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A thread the system refuses only means fewer helpers; the commit works with none.
    try {
      threads_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
      break;
    }
    handles_.push_back(threads_.back().native_handle());
  }
}

CommitSealHelpers::~CommitSealHelpers() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void CommitSealHelpers::start(const std::function<void()>& job) {
  placement_.keep_off_caller(handles_);
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    ++generation_;
  }
  wake_.notify_all();
}

void CommitSealHelpers::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return running_ == 0; });
  job_ = nullptr;
}

void CommitSealHelpers::for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  const std::function<void()> job = [&] {
    for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) fn(i);
  };
  start(job);
  job();
  wait();
}

std::size_t CommitSealHelpers::helpers_for(unsigned cores) {
  // Covers 0 too, where cores - 1 would wrap to a huge value and the minimum would come out as 3.
  if (cores <= 1) return 0;
  return std::min<std::size_t>(cores - 1, 3);
}

void CommitSealHelpers::serve() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
    if (quit_) return;
    seen = generation_;
    // Null when the caller's wait() ended the job before this helper woke.
    const std::function<void()>* job = job_;
    if (job == nullptr) continue;
    // Counted under the same lock hold that read job_, so wait() either sees this helper as
    // running or has cleared job_ before the helper reads it.
    ++running_;
    lock.unlock();
    (*job)();
    lock.lock();
    if (--running_ == 0) done_.notify_one();
  }
}

}  // namespace keldorn::txn
