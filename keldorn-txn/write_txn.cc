/*
 * Starts and ends the single write transaction and keeps its state byte. begin_write claims
 * writer_active, draws an id and copies the commit in force into a WriteTxn; from then on the
 * object owns the slot until release gives it back. Dropping and destruction both go through
 * release, and a null manager marks a transaction that has nothing left to give back. Operations
 * ask entry_check first, pass failures through poison and finish with closing_check, so a
 * half-done change blocks later work.
 */
#include "keldorn-txn/write_txn.h"

#include "keldorn-txn/held_writes.h"
#include "keldorn-txn/pending_free/open_free_list.h"
#include "keldorn-txn/spill_aside.h"
#include "keldorn-txn/txn_file_growth.h"
#include "keldorn-txn/write_txn_pages.h"

namespace keldorn::txn {
namespace {

void release(WriteTxn& txn) {
  // A second call ends here, as does one on a moved-from transaction, so drop_write_txn followed
  // by the destructor releases the slot once.
  if (txn.manager == nullptr) return;
  // No helper may still write to ids the transaction gives back.
  txn.aside.reset();
  release_held(txn);
  if (!txn.finished) {
    // Before the slot is free: the next writer may grow the file again.
    cut_file_growth(txn);
    // A finished transaction skips this: its slot is already free and may belong to another
    // writer, whose claim would be wiped out.
    txn.manager->writer_active.exchange(false);
  }
  txn.manager = nullptr;
  txn.base_commit.reset();
  txn.pages = PageMap{};
  txn.spilled = SpilledPages{};
  txn.growth = FileGrowth{};
  txn.default_tree = OpenTable{};
  txn.alloc = buffer::AllocatorState{};
  txn.freed_pages = {};
  txn.open_tables = {};
  txn.catalog.reset();
  txn.opened_roots = {};
  txn.verified_keys = {};
  txn.deferred_fk_checks = {};
  txn.cancel.reset();
  txn.read_budget.reset();
}

}  // namespace

// Taking manager out of the source moves the ownership of the writer slot; the source's destructor
// then does nothing. growth is exchanged too, because a moved-from optional still holds a value.
WriteTxn::WriteTxn(WriteTxn&& other) noexcept
    : freed_pages(std::move(other.freed_pages)),
      alloc(std::move(other.alloc)),
      deferred_fk_checks(std::move(other.deferred_fk_checks)),
      default_tree(std::move(other.default_tree)),
      catalog(std::move(other.catalog)),
      manager(std::exchange(other.manager, nullptr)),
      base_commit(std::move(other.base_commit)),
      pages(std::move(other.pages)),
      open_tables(std::move(other.open_tables)),
      opened_roots(std::move(other.opened_roots)),
      verified_keys(std::move(other.verified_keys)),
      placed_pages(std::move(other.placed_pages)),
      spilled(std::move(other.spilled)),
      growth(std::exchange(other.growth, FileGrowth{})),
      aside(std::move(other.aside)),
      before_switch(std::move(other.before_switch)),
      txn_id(other.txn_id),
      page_stamp(other.page_stamp),
      cancel(std::move(other.cancel)),
      read_budget(std::move(other.read_budget)),
      change_count(other.change_count),
      finished(other.finished),
      catalog_changed(other.catalog_changed),
      state(other.state) {}

WriteTxn::~WriteTxn() {
  release(*this);
}

StorageResult<WriteTxn> begin_write(TxnManager& manager, buffer::SharedCancelFlag cancel) {
  bool expected = false;
  // From here each early error return has to store false again, or no later writer could start.
  if (!manager.writer_active.compare_exchange_strong(expected, true)) {
    return std::unexpected(StorageError::write_transaction_active());
  }
  if (manager.reopen_required.load()) {
    manager.writer_active.store(false);
    return std::unexpected(StorageError::reopen_required());
  }
  std::uint64_t id = manager.next_txn_id.load();
  // A failed exchange reloads id, so the exhaustion test runs again on each new candidate. With
  // the counter at 41 the transaction gets 41 and leaves 42; an id is not handed back when the
  // transaction is dropped.
  do {
    if ((id & kCorruptTxnIdBit) != 0) {
      manager.writer_active.store(false);
      return std::unexpected(StorageError::txn_id_exhausted());
    }
  } while (!manager.next_txn_id.compare_exchange_weak(id, id + 1));

  prepare_free_list_after_open(manager);
  WriteTxn txn;
  {
    // Commit and free list are read under one hold of the lock, so no change made under it can
    // fall between them.
    std::lock_guard guard(manager.lock);
    txn.base_commit = manager.commit;
    txn.alloc.allocator = manager.free_list;
    if (manager.spare_pages) {
      // The spare map is taken for its room; its old entries must go, or they would pass for pages
      // of this transaction.
      txn.pages = std::move(*manager.spare_pages);
      manager.spare_pages.reset();
      txn.pages.clear();
    }
  }
  if (txn.pages.bucket_count() < 64) txn.pages.reserve(64);
  txn.manager = &manager;
  // New ids start where the base commit's end: with a high water of 50, pages 0 to 49 are
  // committed and the first fresh id is 50.
  txn.alloc.next_page_id = txn.base_commit->high_water;
  txn.default_tree.root = txn.base_commit->root_page;
  txn.default_tree.depth = txn.base_commit->root_depth;
  txn.default_tree.entry_count = txn.base_commit->entry_count;
  txn.txn_id = id;
  txn.page_stamp = id;
  txn.cancel = std::move(cancel);
  return txn;
}

void drop_write_txn(WriteTxn&& txn) {
  WriteTxn dropped(std::move(txn));
  release(dropped);
}

StorageResult<void> entry_check(const WriteTxn& txn) {
  switch (txn.state) {
    case kTxnCancelled:
      return std::unexpected(StorageError::interrupted());
    case kTxnIdExhaustedState:
      return std::unexpected(StorageError::txn_id_exhausted());
    case kTxnFailed:
      return std::unexpected(StorageError::transaction_failed());
    default:
      break;
  }
  if (txn.cancelled()) return std::unexpected(StorageError::interrupted());
  return {};
}

StorageError poison(WriteTxn& txn, StorageError error) {
  // The first failure decides the state; later ones are returned unchanged but do not overwrite
  // it.
  if (txn.state == kTxnLive) {
    switch (error.kind()) {
      case StorageErrorKind::Interrupted:
        txn.state = kTxnCancelled;
        break;
      case StorageErrorKind::TxnIdExhausted:
        txn.state = kTxnIdExhaustedState;
        break;
      default:
        txn.state = kTxnFailed;
        break;
    }
  }
  return error;
}

StorageResult<void> closing_check(WriteTxn& txn) {
  if (!txn.cancelled()) return {};
  if (txn.state == kTxnLive) txn.state = kTxnCancelled;
  return std::unexpected(StorageError::interrupted());
}

StorageResult<std::uint32_t> TxnTreeContext::allocate_page() {
  return buffer::allocate_page(txn_.alloc);
}

StorageResult<std::uint32_t> TxnTreeContext::allocate_overflow_page() {
  return buffer::allocate_overflow_page(txn_.alloc);
}

StorageResult<void> TxnTreeContext::fetch_page(std::uint32_t page_id) {
  return txn_fetch_page(txn_, page_id);
}

}  // namespace keldorn::txn
