// Pages of the write transaction that reach the file before its commit, so that a
// transaction larger than memory allows keeps only a bounded part of itself in memory.
// Every id written here is one no commit in force and no open snapshot references: an
// id at or above the base commit's high-water mark, or one the free list handed out,
// which the commit would write before its switch anyway. A crash or a drop before the
// commit therefore leaves the committed state as it was; the slots written are garbage
// that no slot points at, and a drop cuts off the part of the file the writes grew
// (txn_file_growth.h).
//
// - spill_pages writes the transaction's own leaf and overflow pages and drops them from
//   its page map. A page the transaction needs again is read back from the file by the
//   page sources; the commit takes the digests recorded here for the pages it no longer
//   holds. The caller must hold no body borrowed from the page map (no scan open).
// - Scratch pages hold bytes of the caller's own (the sorted runs of an index build):
//   written at once, read back one page at a time, released like any freed page.
//
// Single-threaded, like the transaction itself; the commit's write buffer is borrowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// Writes the transaction's own leaf and overflow pages to the file and drops them from
// the page map once the map holds more than `keep_pages` pages beyond those the last
// spill had to leave (pages named by a cached path or hint, branches and committed
// pages stay). Answers how many pages went. A failed write leaves every page in the
// map and the transaction live.
StorageResult<std::size_t> spill_pages(WriteTxn& txn, std::size_t keep_pages);

// Starts writing the transaction's own leaf pages that spill_pages would write (less
// any holding a value in an overflow chain) beside the caller's further work, on the
// commit's helpers (spill_aside.h), when there are at least `min_pages` of them: for a
// transaction that has finished with most of its pages and has more to do before its
// commit. The commit takes each page it finds unchanged as spilled and writes the others
// itself; a page the transaction changes meanwhile gets a copy, as copy on write gives a
// body anyone else holds. False, with nothing started, below `min_pages`, without
// helpers, or while an earlier such write is still held. A later spill_pages, and the
// transaction's end, wait for the write and forget it.
StorageResult<bool> spill_pages_aside(WriteTxn& txn, std::size_t min_pages);

// The commit's part: finishes the write begun by spill_pages_aside, writing the pages no
// helper has reached on the calling thread, and takes each page written whose map entry
// is still the body written, and which the transaction has not released, as spilled (its
// digest recorded, its entry dropped). Nothing without such a write.
void take_spill_aside(WriteTxn& txn);

// A spilled page read back from the file, checked to be stamped by the transaction
// `own_txn_id` began (or a later savepoint's stamp): any other page is DatabaseCorrupted.
StorageResult<buffer::PageHandle> load_spilled_page(TxnManager& manager, std::uint32_t page_id,
                                                    std::uint64_t own_txn_id);

// A fresh page holding `payload` (at most page::OVERFLOW_CAPACITY bytes), written to
// the file at once; answers its id. On a failed write the id is released again.
StorageResult<std::uint32_t> write_scratch_page(WriteTxn& txn,
                                                std::span<const std::uint8_t> payload);

// A scratch page of this transaction read back; its payload is page::overflow_payload.
StorageResult<buffer::PageHandle> read_scratch_page(WriteTxn& txn, std::uint32_t page_id);

// The scratch pages join the transaction's freed pages, to be reused after its commit.
void release_scratch_pages(WriteTxn& txn, std::span<const std::uint32_t> page_ids);

}  // namespace keldorn::txn
