/*
 * Run indexes come from one atomic counter, and each finished run is published through its own
 * flag, on which waiting threads sleep.
 */
#include "keldorn-txn/run_pipeline.h"

#include <utility>

namespace keldorn::txn {

RunPipeline::RunPipeline(std::size_t runs, std::function<void(std::size_t)> make,
                         const LentThreads& lent)
    : make_(std::move(make)), made_(runs), lent_(lent) {
  if (lent_.start && runs > 1) {
    job_ = [this] {
      while (make_next()) {
      }
    };
    lent_.start(job_);
    started_ = true;
  }
}

RunPipeline::~RunPipeline() {
  stop_.store(true, std::memory_order_relaxed);
  if (started_) lent_.wait();
}

void RunPipeline::wait_for(std::size_t run) {
  while (!made_[run].load(std::memory_order_acquire)) {
    if (make_next()) continue;
    // Reached only when make_next found nothing left to take, so another thread has this run; if
    // its flag turned true meanwhile, the wait returns at once.
    made_[run].wait(false, std::memory_order_acquire);
  }
}

void RunPipeline::wait_made(std::size_t run) const {
  made_[run].wait(false, std::memory_order_acquire);
}

void RunPipeline::wait_for_all() {
  for (std::size_t run = 0; run < made_.size(); ++run) wait_for(run);
}

bool RunPipeline::make_next() {
  if (stop_.load(std::memory_order_relaxed)) return false;
  const std::size_t run = next_.fetch_add(1, std::memory_order_relaxed);
  if (run >= made_.size()) return false;
  make_(run);
  // Pairs with the acquire loads: a waiter that sees true also sees what make_ wrote.
  made_[run].store(true, std::memory_order_release);
  made_[run].notify_all();
  return true;
}

}  // namespace keldorn::txn
