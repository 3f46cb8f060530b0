// Point gets of many keys of one table of a read snapshot, in the order given, that
// share one descent: each get starts from the deepest page of the previous one whose
// bounds hold its key, so keys that lie close together (an ascending run most of all)
// read their shared branches and leaves once instead of once a key. Every page is
// checked as a get from the root would check it, and the table is opened once. The
// leaves of the next few keys are looked up ahead through the branches and their loads
// begun in the buffer pool, so that reading thousands of scattered rows waits for the
// memory of many leaves at once rather than of one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/sql_hooks.h"

namespace keldorn::txn {

// Key `index`'s value, or none when absent. An inline value is valid while the
// snapshot lives, an overflow value only during the call. True to go on.
using GetManyVisitor = FunctionRef<VisitorAnswer<bool>(
    std::size_t index, std::optional<std::span<const std::uint8_t>> value)>;

// The cancellation flag is read before every key.
VisitResult<void> snapshot_get_many(ReadTxn& snapshot, std::string_view table,
                                    std::span<const std::span<const std::uint8_t>> keys,
                                    GetManyVisitor visitor);

// Runs of such gets over one table of a read snapshot, each run on one thread and any
// number of runs at once. The table is opened on the calling thread. A run takes the
// pages the snapshot holds without changing its map, so no run waits for another, and
// holds the pages it loads itself in a map of its own, checking each page once against
// the place it first reaches it at, unless the snapshot has checked it already; end()
// then hands every run's pages to the snapshot, which keeps them as its own reads' until
// it ends. Overflow values are read through the snapshot, one run at a time. While runs
// go on, nothing else may use the snapshot, and a snapshot lending a write
// transaction's tables, whose overflow reads go through its map, allows one run only.
class SnapshotGetRuns {
 public:
  // `runs` runs (at least one) over `table`, or its error (TableNotFound among them).
  static StorageResult<SnapshotGetRuns> open(ReadTxn& snapshot, std::string_view table,
                                             std::size_t runs);
  SnapshotGetRuns(SnapshotGetRuns&&) noexcept;
  SnapshotGetRuns& operator=(SnapshotGetRuns&&) = delete;
  // Hands the pages to the snapshot when end() was not called.
  ~SnapshotGetRuns();

  std::size_t run_count() const { return runs_.size(); }

  // The gets of keys[begin, end) on run `run` (below run_count()), visited as
  // snapshot_get_many visits them (the index is the key's in `keys`), the snapshot's
  // flag read before every key.
  VisitResult<void> get_run(std::size_t run, std::span<const std::span<const std::uint8_t>> keys,
                            std::size_t begin, std::size_t end, GetManyVisitor visitor);

  // Every run's pages to the snapshot's map, once every run has returned; on the
  // snapshot's thread.
  void end();

 private:
  struct Run;
  SnapshotGetRuns(ReadTxn& snapshot, CatalogEntry table, std::size_t runs);

  ReadTxn* snapshot_;
  CatalogEntry table_;
  std::vector<std::unique_ptr<Run>> runs_;
  std::unique_ptr<std::mutex> overflow_lock_;
};

}  // namespace keldorn::txn
