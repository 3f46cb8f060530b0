// A few threads kept beside the transaction manager that help a large commit encrypt
// its pages. A job is started on every helper at once; the caller works on it too and
// then waits until every helper has returned from it, so nothing the job refers to is
// touched once wait() returns. The helpers sleep between jobs and are joined when the
// object goes. One caller at a time (the commit holds the write-buffer mutex).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keldorn::txn {

class CommitSealHelpers {
 public:
  explicit CommitSealHelpers(std::size_t count);
  CommitSealHelpers(const CommitSealHelpers&) = delete;
  CommitSealHelpers& operator=(const CommitSealHelpers&) = delete;
  ~CommitSealHelpers();

  std::size_t count() const { return threads_.size(); }

  // Runs `job` once on every helper; returns at once. `job` must outlive wait().
  void start(const std::function<void()>& job);
  // Returns when every helper has finished the job start() gave it.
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
  std::size_t finished_ = 0;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace keldorn::txn
