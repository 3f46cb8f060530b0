#include "keldorn-sql/executor/helpers/parallel_gets.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "keldorn-sql/eval/statement_context.h"
#include "keldorn-sql/executor/helpers/parallel_jobs.h"
#include "keldorn-sql/executor/helpers/visitor_failure.h"
#include "keldorn-sql/parser/volatile_calls.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-txn/read_txn_many.h"

namespace keldorn::sql {
namespace {

// Fewer keys a job than this and the job's own descent from the root and the pool's
// start outweigh what it saves: two jobs of 128 keys already beat one of 256.
constexpr std::size_t kMinKeysPerJob = 128;
// Jobs a thread: on a loaded machine some threads start late, and smaller jobs let the
// threads that started take over their share.
constexpr std::size_t kJobsPerThread = 2;

// The keys of one job, read along its run.
SqlResult<void> read_job(txn::SnapshotGetRuns& runs, std::size_t job,
                         std::span<const std::span<const std::uint8_t>> keys, std::size_t begin,
                         std::size_t end, const buffer::CancelFlag* cancel,
                         const std::atomic<std::size_t>& first_failed,
                         ParallelKeyedVisitor visitor) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  VisitorFailure failure;
  auto step = [&](std::size_t index,
                  std::optional<std::span<const std::uint8_t>> value) -> txn::VisitorAnswer<bool> {
    // A job before this one failed: its error is the answer, whatever this one finds.
    if (first_failed.load(std::memory_order_relaxed) < job) return false;
    auto done = visitor(job, index, value);
    if (!done) return failure.fail(std::move(done.error()));
    if (index + 1 < end && buffer::is_cancelled(cancel)) return failure.fail(interrupted_error());
    return true;
  };
  if (auto read = runs.get_run(job, keys, begin, end, step); !read) {
    return std::unexpected(failure.error_of(read.error()));
  }
  return {};
}

}  // namespace

std::size_t parallel_get_jobs(std::size_t keys, unsigned threads) {
  if (threads < 2) return 1;
  const std::size_t jobs = std::min<std::size_t>(kJobsPerThread * threads, keys / kMinKeysPerJob);
  return jobs < 2 ? 1 : jobs;
}

bool rows_decode_off_thread(const TableSchema& table) {
  if (table.has_virtual_columns) return false;
  return std::none_of(table.columns.begin(), table.columns.end(), [](const ColumnSchema& column) {
    if (!column.default_expr) return false;
    std::optional<std::string> call;
    find_volatile_call(*column.default_expr, call);
    return call.has_value();
  });
}

bool gets_spread_over_jobs(const TableReader& from) {
  return from.snapshot() != nullptr && from.read_budget() == nullptr;
}

SqlResult<void> read_many_in_parallel(const TableReader& from, std::string_view tree,
                                      std::span<const std::span<const std::uint8_t>> keys,
                                      std::size_t jobs, ParallelKeyedVisitor visitor) {
  if (!gets_spread_over_jobs(from) || jobs < 2 || keys.empty()) {
    auto one = [&](std::size_t index,
                   std::optional<std::span<const std::uint8_t>> value) -> SqlResult<bool> {
      if (auto done = visitor(0, index, value); !done) return std::unexpected(done.error());
      return true;
    };
    return from.read_many(tree, keys, one);
  }
  if (buffer::is_cancelled(from.cancel())) return std::unexpected(interrupted_error());
  auto runs = txn::SnapshotGetRuns::open(*from.snapshot(), tree, jobs);
  if (!runs) return std::unexpected(SqlError::storage(std::move(runs.error())));
  jobs = std::min(jobs, runs->run_count());
  const std::size_t per_job = (keys.size() + jobs - 1) / jobs;
  std::vector<std::optional<SqlError>> errors(jobs);
  std::atomic<std::size_t> first_failed{jobs};
  const StatementSlots slots = capture_statement_slots();
  run_in_parallel(jobs, static_cast<unsigned>(std::min<std::size_t>(jobs, pool_threads())),
                  [&](std::size_t job) {
                    const std::size_t begin = std::min(keys.size(), job * per_job);
                    const std::size_t end = std::min(keys.size(), begin + per_job);
                    if (begin == end) return;
                    // The visitor evaluates as on the statement's thread: its clock, zones,
                    // parameters.
                    StatementSlots carried = slots;
                    const CarriedStatementSlots installed(carried);
                    auto read = read_job(*runs, job, keys, begin, end, from.cancel(), first_failed,
                                         visitor);
                    if (read) return;
                    errors[job] = std::move(read.error());
                    std::size_t seen = first_failed.load(std::memory_order_relaxed);
                    while (job < seen && !first_failed.compare_exchange_weak(seen, job)) {
                    }
                  });
  runs->end();
  for (std::optional<SqlError>& error : errors) {
    if (error) return std::unexpected(std::move(*error));
  }
  return {};
}

}  // namespace keldorn::sql
