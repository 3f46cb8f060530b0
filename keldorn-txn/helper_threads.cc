/*
 * Wraps a CommitSealHelpers set so that code above the transaction layer can borrow its threads,
 * one job at a time.
 */
#include "keldorn-txn/helper_threads.h"

#include <functional>

#include "keldorn-txn/commit_seal_helpers.h"
#include "platform/usable_cores.h"

namespace keldorn::txn {

HelperThreads::HelperThreads()
    : HelperThreads(CommitSealHelpers::helpers_for(platform::usable_cores())) {}

HelperThreads::HelperThreads(std::size_t count)
    : threads_(std::make_unique<CommitSealHelpers>(count)) {}

// Defined here because the header only forward-declares CommitSealHelpers, and unique_ptr needs
// the complete type to delete it.
HelperThreads::~HelperThreads() = default;

std::size_t HelperThreads::count() const {
  return threads_->count();
}

LentThreads HelperThreads::lend() {
  if (threads_->count() == 0) return {};
  CommitSealHelpers* threads = threads_.get();
  return {[threads](const std::function<void()>& job) { threads->start(job); },
          [threads] { threads->wait(); }};
}

}  // namespace keldorn::txn
