// Pending-free list pages: the chain of page-type-4 pages, named by the commit slot's
// pending_free_head, that records every page a commit let go of together with the id
// of the commit that freed it. A recorded page stays out of use until no snapshot can
// still see it; because the chain is written with the commit's other pages, the set
// of pending pages survives a crash exactly as the commit in force describes it.
//
// This file owns the page format, the walk that reads and checks a chain, and the
// packing of a record list into list pages. Which records a commit keeps, and which
// become reusable, is the committed index's business (pending_free/committed.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::txn {

inline constexpr std::uint16_t kPendingFreePageType = 4;
inline constexpr std::size_t kPendingFreeRecordSize = 12;
// 68 + 674 * 12 = 8156: the records of one list page.
inline constexpr std::size_t kPendingFreeRecordsPerPage = 674;
inline constexpr std::size_t kPendingFreeCountOffset = 64;
inline constexpr std::size_t kPendingFreeRecordsOffset = 68;

struct PendingFreeRecord {
  std::uint32_t page = 0;
  // The commit that freed the page.
  std::uint64_t txn = 0;

  friend bool operator==(const PendingFreeRecord&, const PendingFreeRecord&) = default;
};

// One list page of a chain, decoded.
struct PendingFreePage {
  std::uint32_t id = kNoPage;
  std::uint32_t next = kNoPage;
  std::vector<PendingFreeRecord> records;

  friend bool operator==(const PendingFreePage&, const PendingFreePage&) = default;
};

// The body of a list page written by commit `txn_id`, checksum set. At most 674
// records; the digest field stays zero.
page::PageBody encode_pending_free_page(const PendingFreePage& list_page, std::uint64_t txn_id);

// Decodes list page `expected_id` of a chain whose commit is `base_txn`. Checks, in
// this order: the page's txn id is not newer than the commit and its id field is
// `expected_id` (DatabaseCorrupted), its type is 4 (InvalidPageType), it holds at most
// 674 records (DatabaseCorrupted). The records themselves are checked by the walk.
StorageResult<PendingFreePage> decode_pending_free_page(const page::PageBody& body,
                                                        std::uint32_t expected_id,
                                                        std::uint64_t base_txn);

// How the walk obtains a list page: from the write transaction's page map when it
// holds one, else through the buffer pool.
using PendingFreePageFetch =
    std::function<StorageResult<std::shared_ptr<const page::PageBody>>(std::uint32_t)>;

// Reads the chain of the commit (`head`, `high_water`, `base_txn`) in chain order.
// A page visited twice or a record that is out of range (page 0xFFFFFFFF or at or past
// the high-water mark, txn 0 or newer than the commit), recorded twice, or naming a
// list page of the chain is DatabaseCorrupted; a list page at or past the high-water
// mark is PageOutOfBounds. Fetch errors pass through.
StorageResult<std::vector<PendingFreePage>> load_pending_free_chain(
    std::uint32_t head, std::uint32_t high_water, std::uint64_t base_txn,
    const PendingFreePageFetch& fetch);

// Records per list page for `n` records of which the first `ready_prefix` are ready:
// the head takes the ready prefix (up to one page) or the odd remainder, whichever is
// more, so that the pages taken next sit in the head; ceil(n / 674) pages in all.
std::vector<std::size_t> pending_free_page_counts(std::size_t n, std::size_t ready_prefix);

// Splits `records` over the list pages `page_ids` (as many as
// pending_free_page_counts gives), linked in order, the last one to `tail_next`.
std::vector<PendingFreePage> pack_pending_free_chain(std::span<const std::uint32_t> page_ids,
                                                     std::span<const PendingFreeRecord> records,
                                                     std::size_t ready_prefix,
                                                     std::uint32_t tail_next);

}  // namespace keldorn::txn
