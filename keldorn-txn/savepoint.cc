/*
 * Captures a write transaction's records by value and later moves them back, replacing the page
 * stamp both times with an id from the manager's counter. For the freed pages, allocated pages and
 * deferred checks only the length is captured, and a rollback cuts each list back to it. A
 * rollback draws its id before it restores anything.
 */
#include "keldorn-txn/savepoint.h"

#include <utility>

#include "keldorn-txn/commit_slot.h"
#include "keldorn-txn/held_writes.h"

namespace keldorn::txn {
namespace {

// The next id of the counter begin_write draws from; a value with the top bit set is
// spent.
StorageResult<std::uint64_t> draw_txn_id(TxnManager& manager) {
  // A failed exchange reloads id, so the top-bit test runs again on the value another thread left.
  // The id returned is the one before the increment: a counter at 41 gives 41 and becomes 42.
  std::uint64_t id = manager.next_txn_id.load();
  do {
    if ((id & kCorruptTxnIdBit) != 0) return std::unexpected(StorageError::txn_id_exhausted());
  } while (!manager.next_txn_id.compare_exchange_weak(id, id + 1));
  return id;
}

// A list already shorter than the captured count is left alone.
void truncate(auto& list, std::uint64_t count) {
  if (list.size() > count)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

}  // namespace

StorageResult<Savepoint> create_savepoint(WriteTxn& txn) {
  // Held writes belong before the savepoint: what is held at a rollback came after it.
  if (auto held = write_all_held(txn); !held) return std::unexpected(held.error());
  auto id = draw_txn_id(*txn.manager);
  if (!id) return std::unexpected(id.error());
  Savepoint sp{
      .default_tree = txn.default_tree,
      .catalog = txn.catalog,
      .open_tables = txn.open_tables,
      .opened_roots = txn.opened_roots,
      .allocator = txn.alloc.allocator,
      .freed_count = txn.freed_pages.size(),
      .allocated_count = txn.alloc.allocated_pages.size(),
      .next_page_id = txn.alloc.next_page_id,
      .deferred_count = txn.deferred_fk_checks.size(),
      .change_count = txn.change_count,
      .catalog_changed = txn.catalog_changed,
      .state = txn.state,
  };
  txn.page_stamp = *id;
  return sp;
}

StorageResult<void> rollback_to_savepoint(WriteTxn& txn, Savepoint&& savepoint) {
  // Moved out before the id is drawn, so the caller's savepoint is used up even when the draw
  // fails.
  Savepoint sp = std::move(savepoint);
  auto id = draw_txn_id(*txn.manager);
  if (!id) return std::unexpected(poison(txn, id.error()));

  auto& allocated = txn.alloc.allocated_pages;
  // Must run before the list is cut below, since its tail names the pages to forget: with 3
  // captured and 5 now, entries 3 and 4 go.
  for (std::size_t i = sp.allocated_count; i < allocated.size(); ++i) {
    txn.pages.erase(allocated[i]);
    txn.spilled.digests.erase(allocated[i]);
  }
  txn.default_tree = std::move(sp.default_tree);
  txn.alloc.next_page_id = sp.next_page_id;
  txn.alloc.allocator = std::move(sp.allocator);
  truncate(txn.freed_pages, sp.freed_count);
  truncate(allocated, sp.allocated_count);
  txn.open_tables = std::move(sp.open_tables);
  txn.catalog = std::move(sp.catalog);
  txn.catalog_changed = sp.catalog_changed;
  txn.opened_roots = std::move(sp.opened_roots);
  txn.state = sp.state;
  txn.change_count = sp.change_count;
  truncate(txn.deferred_fk_checks, sp.deferred_count);
  // The savepoint holds no copy of these, so they are dropped whole.
  txn.verified_keys.clear();
  discard_held(txn);
  txn.page_stamp = *id;
  return {};
}

}  // namespace keldorn::txn
