// The TEMP tables of closed connections, waiting for a write transaction to drop them.
// One queue per database lives in its registry under
// "keldorn-sql:internal:deferred-temp-drops:v1"; it is worked off at every statement
// boundary of any connection of the database at which no other writer is active. A
// drop removes the whole table: its "_schema" row, its index trees, its ANN segments
// and its storage tree, all names of one run committed together or all left queued.
//
// The first run on an opened database first queues every "__temp_" table left in
// "_schema": the database lock admits one process, so such a table belongs to a
// connection that can no longer drop it.
//
// Locks: the queue's lock is held for a whole run, write transaction included; the
// registry's lock may be taken while it is held, never the other way round.
// `pending_temp_cleanups` counts the queues holding work, so a boundary with nothing
// queued anywhere costs one atomic read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keldorn/database.h"

namespace keldorn::sql {

inline constexpr std::string_view kTempCleanupQueueKey =
    "keldorn-sql:internal:deferred-temp-drops:v1";

// Shared through the registry; its fields change only under `lock` (`counted` may be
// read without it).
struct TempCleanupQueue {
  TempCleanupQueue() = default;
  TempCleanupQueue(const TempCleanupQueue&) = delete;
  TempCleanupQueue& operator=(const TempCleanupQueue&) = delete;
  // A queue that goes away with work still counted takes it off the count.
  ~TempCleanupQueue();

  mutable std::mutex lock;
  mutable std::vector<std::string> names;
  mutable std::atomic<bool> counted{false};
};

using SharedTempCleanupQueue = std::shared_ptr<const TempCleanupQueue>;

std::uint64_t pending_temp_cleanups();

// The database's queue; a new empty one when `create` is set and there is none (an
// object of another type under the key is replaced). Null otherwise.
SharedTempCleanupQueue temp_cleanup_queue(Database& database, bool create);

// Removes the queue from the registry when it holds no counted work and nobody but the
// registry and the caller holds it.
void release_temp_cleanup_queue(Database& database, const SharedTempCleanupQueue& queue);

// A closing connection's hand-over: queues its TEMP table storage names (none is
// fine), runs the drops, and releases the queue.
void queue_temp_table_drops(Database& database, std::span<const std::string> names);

// Drops everything queued when a write transaction can be had at once. Never fails:
// whatever stops a run leaves every name queued for the next one.
void run_deferred_temp_drops(Database& database);

}  // namespace keldorn::sql
