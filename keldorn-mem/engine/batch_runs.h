// The engine's batch helpers: threads beside a large batch's writer, which one batch at a
// time borrows whole, and the two ways a batch puts them to work. BatchRunPipeline makes
// a batch's items run by run while the caller consumes those already made (the sealing
// of an encrypted batch, the digests of a keyed one); insert_each stores a batch's rows
// with the helpers making them. A batch too small to pay for the helpers, or one that
// finds another batch holding them, does all its work on the calling thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string_view>

#include "keldorn-mem/records/memory_error.h"
#include "keldorn-sql/connection/execute_each.h"
#include "keldorn-txn/run_pipeline.h"

namespace keldorn::mem {

// Sealing one atom or digesting one entry takes some microseconds; below this many the
// helpers cost more than they save. Each task takes a run of this many.
constexpr std::size_t kParallelBatchMinimum = 64;
constexpr std::size_t kParallelBatchGrain = 32;

// A batch's items made run by run (txn::RunPipeline) on the batch helpers and the calling
// thread while the caller consumes the items already made, each run the next one no one
// has taken; a batch too small to pay for the helpers, or one that finds another batch
// holding them, has the caller make each run as it comes to it. `make(begin, end)` writes
// only its own items' results. The helpers are the pipeline's until it goes, which
// withdraws the runs no one has taken and waits for those being made.
//
// With a `second` pass, every item is made twice over, once by each pass, on the one
// pipeline: every run of the first pass is handed out before any of the second, and a
// run of the second pass waits for the first pass's run of the same items, which was
// taken before it. For a batch whose first pass is wanted whole before the second is:
// the helpers are woken once for both.
class BatchRunPipeline {
 public:
  using Make = std::function<void(std::size_t, std::size_t)>;
  BatchRunPipeline(std::size_t count, Make make, Make second = {});

  // Returns once item `item` is made (by both passes).
  void wait_for_item(std::size_t item);
  // Returns once every item is made by the first pass.
  void wait_for_first_pass();
  // Returns once every item is made (by both passes).
  void wait_for_all();
  // The run item `item` falls into, counted from 0.
  static std::size_t run_of(std::size_t item);

 private:
  std::unique_lock<std::mutex> hold_;
  const txn::LentThreads lent_;
  const std::size_t runs_per_pass_;
  const bool two_passes_;
  txn::RunPipeline runs_;
};

// The threads that make insert_each's rows beside the calling thread.
enum class RowMakers {
  // The batch helpers: the seal helpers, free once a batch's atoms are sealed.
  kBatchHelpers,
  // A set of their own, for rows whose values the batch helpers are still making.
  kRowHelpers,
};

// Runs the INSERT text once for each parameter set in the connection's open write
// transaction (sql::execute_each), the rows made on `makers` while they are stored when
// the sets are many and no other batch has those helpers (never the batch helpers while
// the calling thread holds them, as a BatchRunPipeline does), each run of sets handed to
// `prepare` first, when given, on the thread that makes its rows; the first failure is
// the result.
MemoryResult<void> insert_each(sql::Connection& conn, std::string_view insert,
                               std::span<const std::span<const sql::Value>> param_sets,
                               RowMakers makers = RowMakers::kBatchHelpers,
                               const sql::PrepareSets& prepare = {});

}  // namespace keldorn::mem
