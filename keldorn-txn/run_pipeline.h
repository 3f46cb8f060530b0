// A job cut into runs that are made by lent threads and by the thread that consumes them
// alike: the runs are handed out in order from a shared counter, and the consumer, when
// the run it needs next is not made yet, makes the next run no one has taken rather than
// wait. Each run writes only its own results, so they are those of one sequential loop
// whatever the schedule. Dropping the pipeline withdraws the runs no one has taken and
// waits for the lent threads, so nothing the runs refer to is touched afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace keldorn::txn {

// Threads a caller lends to one job: start(job) has each of them run `job` at most once,
// beside the calling thread, and returns at once; wait() returns once every thread that
// took the job has returned from it, the job withdrawn from the rest. Without `start`
// the calling thread does all the work.
struct LentThreads {
  std::function<void(const std::function<void()>& job)> start;
  std::function<void()> wait;
};

class RunPipeline {
 public:
  // Starts `lent` on the runs at once when it has threads and there is more than one run.
  RunPipeline(std::size_t runs, std::function<void(std::size_t run)> make, const LentThreads& lent);
  RunPipeline(const RunPipeline&) = delete;
  RunPipeline& operator=(const RunPipeline&) = delete;
  ~RunPipeline();

  // Returns once run `run` is made.
  void wait_for(std::size_t run);
  // Returns once every run is made.
  void wait_for_all();
  // Returns once run `run` is made, making none itself: for the maker of a run that needs
  // an earlier one, which someone took before it and is making.
  void wait_made(std::size_t run) const;

 private:
  // Makes the next run no one has taken; false when none is left (or the pipeline goes).
  bool make_next();

  const std::function<void(std::size_t)> make_;
  std::vector<std::atomic<bool>> made_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  const LentThreads& lent_;
  std::function<void()> job_;
  bool started_ = false;
};

}  // namespace keldorn::txn
