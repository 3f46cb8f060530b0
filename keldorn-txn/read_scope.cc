/*
 * Keeps a list of open counters for each thread and works out which of them a read adds to.
 * Opening appends and closing searches from the end, so the list stays in opening order and, being
 * thread-local, needs no lock. The counters gathered here travel in a tally, whose count is added
 * to each of them in one step.
 */
#include "keldorn-txn/read_scope.h"

#include <algorithm>

namespace keldorn::txn {

namespace {

// The calling thread's open scopes, oldest first; destroyed, with the counters it still
// holds, when the thread ends.
std::vector<ReadScope>& thread_scopes() {
  thread_local std::vector<ReadScope> scopes;
  return scopes;
}

}  // namespace

ReadScope open_read_scope(std::uint64_t manager_id) {
  ReadScope scope{std::make_shared<ReadCounter>(), manager_id};
  thread_scopes().push_back(scope);
  return scope;
}

void close_read_scope(const ReadCounterHandle& counter, std::uint64_t manager_id) {
  auto& scopes = thread_scopes();
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (it->counter == counter && it->manager_id == manager_id) {
      // A reverse iterator's base lies one element past the one it names, so stepping on once
      // before taking base gives the forward iterator to the match.
      scopes.erase(std::next(it).base());
      return;
    }
  }
}

ReadScope open_connection_read_scope(std::vector<WeakReadCounter>& connection_scopes,
                                     std::uint64_t manager_id) {
  // Pruning at each open keeps dead handles from piling up on a long-lived connection.
  std::erase_if(connection_scopes, [](const WeakReadCounter& w) { return w.expired(); });
  ReadScope scope = open_read_scope(manager_id);
  connection_scopes.push_back(scope.counter);
  return scope;
}

std::vector<ReadCounterHandle> scoped_read_counters(std::uint64_t manager_id) {
  std::vector<ReadCounterHandle> out;
  for (const ReadScope& scope : thread_scopes()) {
    if (scope.manager_id == manager_id) out.push_back(scope.counter);
  }
  return out;
}

std::vector<ReadCounterHandle> active_read_counters(std::uint64_t manager_id,
                                                    std::span<const WeakReadCounter> own) {
  std::vector<ReadCounterHandle> out = scoped_read_counters(manager_id);
  for (const WeakReadCounter& weak : own) {
    ReadCounterHandle counter = weak.lock();
    // A counter can be both open on this thread and held by the snapshot; without this search it
    // would be listed twice and count each read double.
    if (counter && std::find(out.begin(), out.end(), counter) == out.end()) {
      out.push_back(std::move(counter));
    }
  }
  return out;
}

void tally_read(ReadTally tally) {
  if (tally.count > 0) {
    if (tally.reads_total != nullptr) {
      tally.reads_total->fetch_add(tally.count, std::memory_order_relaxed);
    }
    for (const ReadCounterHandle& counter : tally.counters) counter->add(tally.count);
  }
  // The counter handles go with `tally`.
}

}  // namespace keldorn::txn
