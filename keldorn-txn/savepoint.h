// Savepoints of the write transaction. A savepoint copies the transaction's records
// (trees, open tables, allocation state, list lengths, counters, state byte) and gives
// the transaction a fresh page stamp, so that every page existing at the savepoint is
// copied on its next change instead of being changed in place; nothing reachable from
// the copied records is ever overwritten. Rolling back restores the records, forgets
// the pages allocated since, and takes another fresh stamp.
//
// Savepoints nest: each is an independent value held by the caller. Rolling back to
// one consumes it and invalidates the ones taken after it; rolling back to an earlier
// savepoint after a later one is fine, the other order is a caller error. Releasing a
// savepoint is dropping it. Because the state byte is restored, a failure that
// poisoned the transaction after a savepoint taken while live is undone by rolling
// back to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/free_page_list.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

struct Savepoint {
  OpenTable default_tree;
  std::optional<OpenTable> catalog;
  TableNameMap<OpenTable> open_tables;
  TableNameMap<TableRoot16> opened_roots;
  buffer::FreePageList allocator;
  std::uint64_t freed_count = 0;
  std::uint64_t allocated_count = 0;
  std::uint32_t next_page_id = 0;
  std::uint64_t deferred_count = 0;
  std::uint64_t change_count = 0;
  bool catalog_changed = false;
  std::uint8_t state = kTxnLive;
};

// Takes a fresh id from the manager's counter as the new page stamp. TxnIdExhausted,
// with nothing changed, when the counter is spent. The state byte is not checked: a
// savepoint of a poisoned transaction keeps the poison.
StorageResult<Savepoint> create_savepoint(WriteTxn& txn);

// Puts the transaction back to the savepoint. TxnIdExhausted when the counter is
// spent: the transaction is then poisoned (state 1) and otherwise left as it was.
StorageResult<void> rollback_to_savepoint(WriteTxn& txn, Savepoint&& savepoint);

}  // namespace keldorn::txn
