// Read scopes count what storage reads tally while they are open on a thread. A
// statement-level consumer opens one around a statement and reads its counter
// afterwards. Each thread keeps its own list of open scopes, each tagged with the id of
// the transaction manager it counts for; every open scope of a manager receives the
// tallies of reads made through that manager, so nested scopes each see the reads
// inside them. Scopes close innermost first as a rule, but any registered scope may be
// closed; closing one that is not registered does nothing. A thread's remaining scopes
// are dropped when it ends.
//
// Counters are shared and incremented atomically, so a snapshot that outlives the
// thread's scope (holding weak handles) may keep counting from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keldorn::txn {

// A shared count of what was read, starting at 0.
class ReadCounter {
 public:
  std::uint64_t value() const { return value_.load(std::memory_order_relaxed); }
  void add(std::uint64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

using ReadCounterHandle = std::shared_ptr<ReadCounter>;
using WeakReadCounter = std::weak_ptr<ReadCounter>;

struct ReadScope {
  ReadCounterHandle counter;
  std::uint64_t manager_id = 0;
};

// Registers a new counter for the manager on the calling thread, after those already
// open.
ReadScope open_read_scope(std::uint64_t manager_id);

// Unregisters the innermost entry of the calling thread holding exactly this counter
// for this manager; the others keep their order. Unknown scopes are ignored.
void close_read_scope(const ReadCounterHandle& counter, std::uint64_t manager_id);

// For a connection's list of weak scope handles: drops the handles whose counters are
// gone, opens a scope and appends a weak handle on its counter.
ReadScope open_connection_read_scope(std::vector<WeakReadCounter>& connection_scopes,
                                     std::uint64_t manager_id);

// The counters the calling thread has open for the manager, in the order opened.
std::vector<ReadCounterHandle> scoped_read_counters(std::uint64_t manager_id);

// The counters reads through a snapshot count to: the calling thread's scopes for the
// manager, then those of the snapshot's own weak handles that still exist and are not
// already present.
std::vector<ReadCounterHandle> active_read_counters(std::uint64_t manager_id,
                                                    std::span<const WeakReadCounter> own);

// What one reader counted locally, applied once at the end.
struct ReadTally {
  std::vector<ReadCounterHandle> counters;
  // The manager's running sum of every tally ever applied.
  std::atomic<std::uint64_t>* reads_total = nullptr;
  std::uint64_t count = 0;
};

// Adds the count to the manager's total and to every counter (one atomic add each),
// unless it is 0; the tally's counter handles are released either way.
void tally_read(ReadTally tally);

}  // namespace keldorn::txn
