// Releasing pages inside the write transaction: every page of a tree (branches,
// leaves and the overflow chains its leaves reference) when a table is dropped or
// cleared, and one overflow chain when its value is deleted or replaced. Released ids
// go on `freed_pages`; the pages stay in the page map, and the pending-free rules of
// the commit decide when the ids become reusable. Broken or shared chains are
// refused instead of being freed twice.
#pragma once

#include <cstdint>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// Puts every page of the tree at `root` on freed_pages. Cancellation poisons the
// transaction (state 0); other failures leave the state alone.
StorageResult<void> free_table_pages(WriteTxn& txn, std::uint32_t root);

// Puts every page of the chain starting at `first_page` on freed_pages (0 is an empty
// chain). Does not poison.
StorageResult<void> free_overflow_chain(WriteTxn& txn, std::uint32_t first_page,
                                        const buffer::CancelFlag* cancel);

// free_overflow_chain with the transaction's flag, poisoning on failure.
StorageResult<void> release_overflow_chain(WriteTxn& txn, std::uint32_t first_page);

}  // namespace keldorn::txn
