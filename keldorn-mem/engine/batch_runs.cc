#include "keldorn-mem/engine/batch_runs.h"

#include <algorithm>
#include <utility>

#include "keldorn-txn/helper_threads.h"

namespace keldorn::mem {

namespace {

// Threads beside a large batch's writer, as many as a commit gets, which one batch at a
// time borrows whole. Idle, they wait on a condition rather than spin for work, so between
// batches the cores stay with the rest of the write and with the commit.
class BatchHelpers {
 public:
  // Held by the one batch that has the set.
  std::mutex& in_use() { return in_use_; }
  // Whether a batch of `count` entries has the set to itself: large enough to pay for it,
  // no other batch holding it (`hold`, on in_use(), then keeps it), and a machine with
  // some helpers.
  bool take(std::unique_lock<std::mutex>& hold, std::size_t count) {
    return count >= kParallelBatchMinimum && hold.try_lock() && threads_.count() > 0;
  }
  // The set lent to one job, while a `hold` has it.
  txn::LentThreads lent() { return threads_.lend(); }

 private:
  txn::HelperThreads threads_;
  std::mutex in_use_;
};

// The helpers that seal a batch's atoms, make its digests, and make its rows when nothing
// else keeps them busy. Made once and never destroyed, as is the other set: a batch may
// still be sealing while the process runs its exit handlers.
BatchHelpers& batch_seal_helpers() {
  static BatchHelpers& helpers = *new BatchHelpers();
  return helpers;
}

// The helpers that make the rows of an encrypted batch while the seal helpers are still
// sealing the atoms of the rows after them.
BatchHelpers& batch_row_helpers() {
  static BatchHelpers& helpers = *new BatchHelpers();
  return helpers;
}

BatchHelpers& helpers_of(RowMakers makers) {
  return makers == RowMakers::kRowHelpers ? batch_row_helpers() : batch_seal_helpers();
}

// The runs of kParallelBatchGrain entries a batch of `count` entries falls into.
std::size_t batch_run_count(std::size_t count) {
  return (count + kParallelBatchGrain - 1) / kParallelBatchGrain;
}

}  // namespace

BatchRunPipeline::BatchRunPipeline(std::size_t count, Make make, Make second)
    : hold_(batch_seal_helpers().in_use(), std::defer_lock),
      lent_(batch_seal_helpers().take(hold_, count) ? batch_seal_helpers().lent()
                                                    : txn::LentThreads{}),
      runs_per_pass_(batch_run_count(count)),
      two_passes_(static_cast<bool>(second)),
      runs_(
          runs_per_pass_ * (two_passes_ ? 2 : 1),
          [this, count, make = std::move(make), second = std::move(second)](std::size_t run) {
            const std::size_t items = run % runs_per_pass_;
            const std::size_t begin = items * kParallelBatchGrain;
            const std::size_t end = std::min(count, begin + kParallelBatchGrain);
            if (run < runs_per_pass_) {
              make(begin, end);
              return;
            }
            runs_.wait_made(items);
            second(begin, end);
          },
          lent_) {}

void BatchRunPipeline::wait_for_item(std::size_t item) {
  runs_.wait_for((two_passes_ ? runs_per_pass_ : 0) + run_of(item));
}

void BatchRunPipeline::wait_for_first_pass() {
  for (std::size_t run = 0; run < runs_per_pass_; ++run) runs_.wait_for(run);
}

void BatchRunPipeline::wait_for_all() {
  runs_.wait_for_all();
}

std::size_t BatchRunPipeline::run_of(std::size_t item) {
  return item / kParallelBatchGrain;
}

MemoryResult<void> insert_each(sql::Connection& conn, std::string_view insert,
                               std::span<const std::span<const sql::Value>> param_sets,
                               RowMakers makers, const sql::PrepareSets& prepare) {
  BatchHelpers& helpers = helpers_of(makers);
  std::unique_lock<std::mutex> hold(helpers.in_use(), std::defer_lock);
  const txn::LentThreads lent =
      helpers.take(hold, param_sets.size()) ? helpers.lent() : txn::LentThreads{};
  auto inserted = sql::execute_each(conn, insert, param_sets, lent, prepare);
  if (!inserted) return std::unexpected(from_sql_error(std::move(inserted.error())));
  return {};
}

}  // namespace keldorn::mem
