/*
 * Collects TEMP table names in a per-database queue and drops them in one write transaction. A
 * closing connection adds its names and triggers a run; a run first adds orphans found in
 * "_schema" on first use, then drops what is queued and clears the list after the commit. The
 * process-wide count and each queue's `counted` flag move together, which lets a run with no work
 * stop before it touches the registry.
 */
#include "keldorn-sql/schema/temp_cleanup_queue.h"

#include <fmt/format.h>

#include <atomic>

#include "keldorn-sql/encoding/table_schema_codec.h"
#include "keldorn-sql/schema/catalog_lookup.h"
#include "keldorn-txn/commit.h"
#include "keldorn-txn/read_txn_scan.h"
#include "keldorn-txn/write_txn_delete.h"
#include "keldorn-txn/write_txn_tables.h"
#include "keldorn-txn/write_txn_values.h"

namespace keldorn::sql {

namespace {

std::atomic<std::uint64_t> pending_count{0};

std::span<const std::uint8_t> queue_text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Appends under the queue's lock (held by the caller) and counts a queue that just got
// work.
void append_names(const TempCleanupQueue& queue, std::span<const std::string> names) {
  // The count rises only when an empty queue gets its first names: adding three names and then two
  // still counts one. `counted` records that this one must be taken off again.
  const bool was_empty = queue.names.empty();
  queue.names.insert(queue.names.end(), names.begin(), names.end());
  if (was_empty && !queue.counted.load() && !queue.names.empty()) {
    queue.counted.store(true);
    pending_count.fetch_add(1, std::memory_order_acq_rel);
  }
}

void enqueue(Database& database, std::span<const std::string> names) {
  if (names.empty()) return;
  SharedTempCleanupQueue queue = temp_cleanup_queue(database, true);
  if (!queue) return;
  std::lock_guard hold(queue->lock);
  append_names(*queue, names);
}

// TEMP tables that a killed process or a forgotten queue left in "_schema".
std::vector<std::string> orphaned_temp_tables(Database& database) {
  std::vector<std::string> names;
  txn::ReadTxn snapshot = database.begin_read();
  // Detached from cancellation, so a cancel request does not cut the scan short.
  snapshot.set_cancel(nullptr);
  auto visit = [&](std::span<const std::uint8_t> key,
                   std::span<const std::uint8_t>) -> txn::VisitorAnswer<void> {
    std::string_view name(reinterpret_cast<const char*>(key.data()), key.size());
    if (name.starts_with(kTempTablePrefix)) names.emplace_back(name);
    return {};
  };
  (void)txn::snapshot_for_each(snapshot, "_schema", visit);
  return names;
}

// A tree that does not exist counts as dropped, so a TEMP table without ANN segments, for example,
// does not stop the run.
bool ignorable(const StorageResult<void>& dropped) {
  return dropped || dropped.error().kind() == StorageErrorKind::TableNotFound;
}

// The storage trees and the "_schema" row of one TEMP table.
bool drop_whole_table(txn::WriteTxn& txn, const std::string& name) {
  auto row = txn::table_get(txn, "_schema", queue_text_bytes(name));
  // A missing "_schema" table is no failure: there is then no row to read index names from, and
  // just the storage tree is dropped.
  if (!row && row.error().kind() != StorageErrorKind::TableNotFound) return false;
  if (row && *row) {
    // The row is decoded before it is deleted because it holds the index names from which the tree
    // names are built. A row that cannot be decoded fails the run.
    auto schema = decode_table_schema(**row);
    if (!schema) return false;
    for (const IndexDef& index : schema->indexes) {
      if (!ignorable(txn::drop_table(txn, fmt::format("__idx_{}_{}", name, index.name)))) {
        return false;
      }
    }
    if (!ignorable(txn::drop_table(txn, fmt::format("__annseg_{}", name)))) return false;
    if (!txn::table_delete(txn, "_schema", queue_text_bytes(name))) return false;
  }
  return ignorable(txn::drop_table(txn, name));
}

// Under the queue's lock: true when every name was dropped and committed.
bool drop_queued(Database& database, const TempCleanupQueue& queue) {
  auto txn = database.begin_write();
  if (!txn) return false;
  txn->cancel = nullptr;
  for (const std::string& name : queue.names) {
    if (!drop_whole_table(*txn, name)) {
      // One failure gives up the whole transaction, including the drops already made in it, so the
      // queued names still match what is stored.
      txn::drop_write_txn(std::move(*txn));
      return false;
    }
  }
  return txn::commit(std::move(*txn)).has_value();
}

}  // namespace

TempCleanupQueue::~TempCleanupQueue() {
  if (counted.load()) pending_count.fetch_sub(1, std::memory_order_acq_rel);
}

std::uint64_t pending_temp_cleanups() {
  return pending_count.load(std::memory_order_acquire);
}

SharedTempCleanupQueue temp_cleanup_queue(Database& database, bool create) {
  // The registry's lock covers both the lookup and the insert, so two callers cannot each create a
  // queue.
  auto registry = database.extensions()->lock();
  if (auto queue = registry.get<TempCleanupQueue>(kTempCleanupQueueKey)) return queue;
  if (!create) return nullptr;
  auto queue = std::make_shared<const TempCleanupQueue>();
  registry.insert(std::string(kTempCleanupQueueKey), queue);
  return queue;
}

void release_temp_cleanup_queue(Database& database, const SharedTempCleanupQueue& queue) {
  if (!queue || queue->counted.load()) return;
  auto registry = database.extensions()->lock();
  auto found = registry.find(kTempCleanupQueueKey);
  // The registry's reference, the caller's and this lookup's; no other can appear
  // while the registry's lock is held.
  if (found && found->object == queue && queue.use_count() <= 3) {
    registry.remove(kTempCleanupQueueKey);
  }
}

void queue_temp_table_drops(Database& database, std::span<const std::string> names) {
  SharedTempCleanupQueue queue;
  if (!names.empty()) {
    queue = temp_cleanup_queue(database, true);
    // This lock ends with the block. run_deferred_temp_drops takes the same mutex, which is not
    // recursive.
    std::lock_guard hold(queue->lock);
    append_names(*queue, names);
  }
  run_deferred_temp_drops(database);
  // During the run above this function's reference was a fourth one, beyond the three that a
  // release allows, so the queue could not be removed there. With the run's own reference gone, it
  // can be.
  if (queue) release_temp_cleanup_queue(database, queue);
}

void run_deferred_temp_drops(Database& database) {
  // Comes before the test of the count, because queueing the orphans may be what raises it from
  // zero.
  if (database.extensions()->claim_first_use()) {
    enqueue(database, orphaned_temp_tables(database));
  }
  if (pending_temp_cleanups() == 0) return;
  SharedTempCleanupQueue queue = temp_cleanup_queue(database, false);
  if (!queue) return;
  // Declared after `queue`, so the mutex is unlocked before this reference to its owner is given
  // up.
  std::lock_guard hold(queue->lock);
  if (!queue->names.empty()) {
    // Leaves both the names and the count in place, so a later run tries again.
    if (!drop_queued(database, *queue)) return;
    queue->names.clear();
    // The exchange ties the decrement to the flag, so a queue's share is taken off once and its
    // destructor does not subtract it again.
    if (queue->counted.exchange(false)) {
      pending_count.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  release_temp_cleanup_queue(database, queue);
}

}  // namespace keldorn::sql
