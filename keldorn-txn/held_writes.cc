#include "keldorn-txn/held_writes.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

namespace {

struct Kept {
  std::uint64_t txn_id = 0;
  std::unique_ptr<HeldWrites> writes;
};

// Keyed by the database's manager: it has one write transaction at a time. `epoch` moves
// with every change of `kept`, under the mutex.
struct Registry {
  std::mutex mutex;
  std::unordered_map<const TxnManager*, Kept> kept;
  std::atomic<std::size_t> count{0};
  std::atomic<std::uint64_t> epoch{0};
};

Registry& registry() {
  static Registry* const shared = new Registry();
  return *shared;
}

// The thread's last lookup and the epoch it ran at. Every operation on a tree asks, and
// while no transaction's writes were kept or released since, the answer is the same, so
// the mutex is not taken; the answer is as safe to use as one read under the mutex, the
// writes being used only by the thread that owns the transaction.
struct LastLookup {
  const TxnManager* manager = nullptr;
  std::uint64_t txn_id = 0;
  std::uint64_t epoch = 0;
  bool valid = false;
  HeldWrites* writes = nullptr;
};

thread_local LastLookup last_lookup;

}  // namespace

HeldWrites* held_writes(const WriteTxn& txn) {
  Registry& r = registry();
  if (r.count.load(std::memory_order_acquire) == 0 || txn.manager == nullptr) return nullptr;
  LastLookup& last = last_lookup;
  if (last.valid && last.manager == txn.manager && last.txn_id == txn.txn_id &&
      last.epoch == r.epoch.load(std::memory_order_acquire)) {
    return last.writes;
  }
  std::lock_guard lock(r.mutex);
  auto it = r.kept.find(txn.manager);
  HeldWrites* found =
      it == r.kept.end() || it->second.txn_id != txn.txn_id ? nullptr : it->second.writes.get();
  last = LastLookup{txn.manager, txn.txn_id, r.epoch.load(std::memory_order_relaxed), true, found};
  return found;
}

HeldWrites& keep_held_writes(const WriteTxn& txn, std::unique_ptr<HeldWrites> writes) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto [it, inserted] = r.kept.try_emplace(txn.manager);
  if (inserted) r.count.fetch_add(1, std::memory_order_release);
  it->second = Kept{txn.txn_id, std::move(writes)};
  r.epoch.fetch_add(1, std::memory_order_release);
  return *it->second.writes;
}

StorageResult<void> write_held(WriteTxn& txn, std::string_view table) {
  HeldWrites* held = held_writes(txn);
  if (held == nullptr || !held->holds(table)) return {};
  const std::uint64_t counted = txn.change_count;
  auto written = held->write_table(txn, table);
  txn.change_count = counted;
  return written;
}

StorageResult<void> write_all_held(WriteTxn& txn) {
  HeldWrites* held = held_writes(txn);
  if (held == nullptr) return {};
  const std::uint64_t counted = txn.change_count;
  auto written = held->write_all(txn);
  txn.change_count = counted;
  return written;
}

void discard_held(const WriteTxn& txn) {
  if (HeldWrites* held = held_writes(txn)) held->discard();
}

void release_held(const WriteTxn& txn) {
  Registry& r = registry();
  if (r.count.load(std::memory_order_acquire) == 0) return;
  std::unique_ptr<HeldWrites> gone;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.kept.find(txn.manager);
    if (it == r.kept.end()) return;
    gone = std::move(it->second.writes);
    r.kept.erase(it);
    r.count.fetch_sub(1, std::memory_order_release);
    r.epoch.fetch_add(1, std::memory_order_release);
  }
}

}  // namespace keldorn::txn
