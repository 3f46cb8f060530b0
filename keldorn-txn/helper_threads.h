// Helper threads that a writer above the transaction layer keeps for the work it spreads
// beside its own writes (rows made while earlier rows are stored, values sealed while
// others are written): as many as a commit gets for its pages on this machine, so a large
// write takes no more of the machine than its commit will. A set is lent to one job at a
// time as LentThreads (run_pipeline.h), for a RunPipeline or a statement run over many
// parameter sets; it is no queue, so the caller keeps a second job off it until the first
// one's wait() has returned. The threads sleep between jobs, keep off the processor of the
// caller that starts a job, and are joined when the set goes.
#pragma once

#include <cstddef>
#include <memory>

#include "keldorn-txn/run_pipeline.h"

namespace keldorn::txn {

class CommitSealHelpers;

class HelperThreads {
 public:
  // As many threads as a commit's helpers on the cores this process may use.
  HelperThreads();
  // `count` threads, fewer when the system refuses some.
  explicit HelperThreads(std::size_t count);
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  ~HelperThreads();

  std::size_t count() const;

  // The set lent to one job: start(job) offers `job` to every thread, each to run it at
  // most once beside the caller; wait() returns once every thread that took it has
  // returned from it. A set of no threads lends none, and the caller does all the work.
  // The lent threads refer to this set, which must outlive their use.
  LentThreads lend();

 private:
  std::unique_ptr<CommitSealHelpers> threads_;
};

}  // namespace keldorn::txn
