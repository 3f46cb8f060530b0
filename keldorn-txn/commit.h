// The commit: turns the single write transaction into the next commit of the
// database, or fails and leaves the commit in force as it was. It consumes the
// transaction either way.
//
// First the transaction's own work is finished: every named table whose root or depth
// moved gets a fresh record in the catalog tree, except in an unsynced commit whose
// tables kept their depths and all fit in the slot: their moved roots then live only
// in the slot's entries, marked stale. Then the manager's part: the freed
// pages go to the pending-free chain, the new slot is built, and the pages, the slot
// and the header switch reach the file in the order of commit_write.h, as the
// manager's commit mode says; the transaction's before-switch steps run right before
// the switch, after the pages and the slot are synced. Only then do the page cache and
// the manager learn of the new commit. A commit that changed nothing writes nothing,
// and runs those steps alone.
#pragma once

#include <cstdint>

#include "keldorn-base/storage_error.h"
#include "keldorn-txn/merkle.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// The manager's generation after the commit: one more for a commit that wrote, the
// same for one that changed nothing. After a failed final sync in mode 0 the manager
// refuses every later write transaction with ReopenRequired; reads go on.
StorageResult<std::uint64_t> commit(WriteTxn&& txn);

// Whether the new slot could carry every open table and every stale entry it must keep
// from the base slot as its own entry, all within one authenticated slot (fewer than
// seven). Used by unsynced commits to skip the catalog records of moved roots. Repeats
// the transaction's entry check before each table and each base entry.
StorageResult<bool> slot_holds_all_tables(const WriteTxn& txn);

// The digest stored in a committed page, fetched through the page cache (read and
// checked as every fetch is, then cached, on a miss); errors are the fetch's.
StorageResult<MerkleDigest> stored_page_digest(TxnManager& manager, std::uint32_t page_id);

}  // namespace keldorn::txn
