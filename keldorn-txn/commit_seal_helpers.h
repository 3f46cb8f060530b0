// A few threads kept beside the transaction manager that help a large commit encrypt
// its pages. A job is offered to every helper at once; the caller works on it too, so a
// job must come out whole whichever helpers take part, none included. wait() returns
// once every helper that took the job has returned from it, and withdraws it from the
// others: a helper that wakes after that leaves the job alone, so nothing the job refers
// to is touched once wait() returns, and the caller never waits for a helper that
// wakes late (a sleeping thread can take milliseconds to run again on a busy machine).
// The helpers sleep between jobs and are joined when the object goes; each job keeps
// them off the processor of the caller that starts it (helper_affinity.h). One caller at
// a time (the commit holds the write-buffer mutex).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/helper_affinity.h"

namespace keldorn::txn {

class CommitSealHelpers {
 public:
  explicit CommitSealHelpers(std::size_t count);
  CommitSealHelpers(const CommitSealHelpers&) = delete;
  CommitSealHelpers& operator=(const CommitSealHelpers&) = delete;
  ~CommitSealHelpers();

  std::size_t count() const { return threads_.size(); }

  // Offers `job` to every helper, each to run it at most once; returns at once. `job`
  // must outlive wait().
  void start(const std::function<void()>& job);
  // Returns when every helper running the job start() offered has finished it; the
  // helpers that had not taken it by then never do.
  void wait();

  // Calls `fn` for every index of [0, n) once, on the caller and the helpers together;
  // returns when every call has returned.
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn);

  // How many helpers a machine with `cores` hardware threads gets: none on one core,
  // else one fewer than the cores, at most three, so a commit never takes the machine.
  static std::size_t helpers_for(unsigned cores);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t running_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
  std::vector<pthread_t> handles_;
  platform::HelperAffinity placement_;
};

}  // namespace keldorn::txn
