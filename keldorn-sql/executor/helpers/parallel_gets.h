// Batched gets of a statement's snapshot spread over the process's work-stealing pool.
// The keys, in the order given, are cut into contiguous runs, one a job, each read
// along its own run of snapshot gets, so a visitor sees every key once, from any of the
// pool's threads at once, and keeps what it makes per key or per job. The answer is
// the one read on one thread gives: the first error in key order wins (a job stops once
// a job before it has failed), the statement's flag is read before every key, and the
// snapshot holds the pages read at the end.
// Each job carries a copy of the statement's thread slots (clock, zones, parameters),
// whose RANDOM state is not handed back: a visitor must not draw from it, so a table
// whose rows evaluate expressions as they are decoded is decoded on one thread.
// Inside a write transaction, under a read budget (whose charges, made at once, would
// leave which key runs it out to timing), or with one job, the keys are read on the
// calling thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "keldorn-sql/executor/helpers/table_reader.h"
#include "keldorn-sql/relation/table_schema.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::sql {

// Key `index`'s value (none when absent) on job `job`; the value is valid during the call.
using ParallelKeyedVisitor = txn::FunctionRef<SqlResult<void>(
    std::size_t job, std::size_t index, std::optional<std::span<const std::uint8_t>> value)>;

// How many jobs a read of `keys` keys pays for on `threads` threads: one on one thread
// or below two jobs' worth of keys, else a few a thread, each with keys enough to
// outweigh its own descent and the pool's start.
std::size_t parallel_get_jobs(std::size_t keys, unsigned threads);

// Whether rows of `table` decode on a job as on the statement's thread: not when a
// VIRTUAL column's expression or an added column's volatile DEFAULT (RANDOM, the clock)
// is evaluated as a row is decoded.
bool rows_decode_off_thread(const TableSchema& table);

// Whether gets through `from` may be spread over jobs: on a snapshot without a read
// budget.
bool gets_spread_over_jobs(const TableReader& from);

// The gets of `keys` of `tree` on `jobs` jobs (job indexes below `jobs`), on as many of
// the pool's threads as there are jobs.
SqlResult<void> read_many_in_parallel(const TableReader& from, std::string_view tree,
                                      std::span<const std::span<const std::uint8_t>> keys,
                                      std::size_t jobs, ParallelKeyedVisitor visitor);

}  // namespace keldorn::sql
