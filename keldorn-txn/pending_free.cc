/*
 * Converts pending-free list pages to and from their stored bytes, checks a whole chain while
 * reading it, and lays a record list out over list pages. Reading goes page by page:
 * load_pending_free_chain fetches a body, decode_pending_free_page checks its header and count,
 * and the walk then checks the records against the whole chain. For writing,
 * pending_free_page_counts sizes the pages, pack_pending_free_chain fills and links them, and
 * encode_pending_free_page turns one into a body.
 */
#include "keldorn-txn/pending_free.h"

#include <algorithm>
#include <unordered_set>

#include "keldorn-base/bytes.h"

namespace keldorn::txn {

using base::load_le;
using base::store_le;

// The link to the next list page is kept in the right_child field. Records past the 674th are left
// out without an error, so a longer list must be split first.
page::PageBody encode_pending_free_page(const PendingFreePage& list_page, std::uint64_t txn_id) {
  page::PageBody body = page::new_page(list_page.id, kPendingFreePageType, txn_id);
  page::set_right_child(body, list_page.next);
  const std::size_t n = std::min(list_page.records.size(), kPendingFreeRecordsPerPage);
  std::uint8_t* p = body.data();
  base::store_le<std::uint32_t>(p + kPendingFreeCountOffset, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* r = p + kPendingFreeRecordsOffset + i * kPendingFreeRecordSize;
    base::store_le<std::uint32_t>(r, list_page.records[i].page);
    base::store_le<std::uint64_t>(r + 4, list_page.records[i].txn);
  }
  page::update_checksum(body);
  return body;
}

StorageResult<PendingFreePage> decode_pending_free_page(const page::PageBody& body,
                                                        std::uint32_t expected_id,
                                                        std::uint64_t base_txn) {
  if (page::txn_id(body) > base_txn || page::page_id(body) != expected_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  if (page::page_type(body) != kPendingFreePageType) {
    return std::unexpected(StorageError::invalid_page_type(page::page_type(body), expected_id));
  }
  const std::uint8_t* p = body.data();
  const std::uint32_t n = base::load_le<std::uint32_t>(p + kPendingFreeCountOffset);
  // Must come before the reserve and the loop: the count is read from the page, and a larger one
  // would lead the reads past the record area.
  if (n > kPendingFreeRecordsPerPage) return std::unexpected(StorageError::database_corrupted());
  PendingFreePage out{.id = expected_id, .next = page::right_child(body), .records = {}};
  out.records.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* r = p + kPendingFreeRecordsOffset + i * kPendingFreeRecordSize;
    out.records.push_back({base::load_le<std::uint32_t>(r), base::load_le<std::uint64_t>(r + 4)});
  }
  return out;
}

StorageResult<std::vector<PendingFreePage>> load_pending_free_chain(
    std::uint32_t head, std::uint32_t high_water, std::uint64_t base_txn,
    const PendingFreePageFetch& fetch) {
  std::vector<PendingFreePage> chain;
  std::unordered_set<std::uint32_t> list_pages;
  std::unordered_set<std::uint32_t> recorded;
  for (std::uint32_t p = head; p != kNoPage;) {
    // The insert fails on a page already walked, which ends a chain that loops back on itself.
    if (!list_pages.insert(p).second) return std::unexpected(StorageError::database_corrupted());
    if (p >= high_water) return std::unexpected(StorageError::page_out_of_bounds(p));
    auto body = fetch(p);
    if (!body) return std::unexpected(std::move(body.error()));
    if (!*body) return std::unexpected(StorageError::database_corrupted());
    auto decoded = decode_pending_free_page(**body, p, base_txn);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    for (const PendingFreeRecord& r : decoded->records) {
      if (r.page == kNoPage || r.page >= high_water || r.txn == 0 || r.txn > base_txn ||
          !recorded.insert(r.page).second) {
        return std::unexpected(StorageError::database_corrupted());
      }
    }
    p = decoded->next;
    chain.push_back(std::move(*decoded));
  }
  // Has to wait for the end of the walk, since a record in the first page may name a list page
  // that is reached only later.
  for (const PendingFreePage& lp : chain) {
    if (recorded.contains(lp.id)) return std::unexpected(StorageError::database_corrupted());
  }
  return chain;
}

std::vector<std::size_t> pending_free_page_counts(std::size_t n, std::size_t ready_prefix) {
  std::vector<std::size_t> counts;
  if (n == 0) return counts;
  const std::size_t per = kPendingFreeRecordsPerPage;
  // The remainder term lies between 1 and 674. For n = 1000 it is 326, so a ready prefix of 100
  // gives {326, 674} and one of 500 gives {500, 500}. Because the head never falls below the
  // remainder, a larger head adds no page.
  std::size_t head = std::max((n - 1) % per + 1, std::min({ready_prefix, per, n}));
  counts.push_back(head);
  for (std::size_t left = n - head; left > 0;) {
    const std::size_t take = std::min(left, per);
    counts.push_back(take);
    left -= take;
  }
  return counts;
}

// With 1000 records, a ready prefix of 500, ids {7, 9} and tail_next 20, page 7 holds records 0 to
// 499 and links to 9, and page 9 holds the rest and links to 20.
std::vector<PendingFreePage> pack_pending_free_chain(std::span<const std::uint32_t> page_ids,
                                                     std::span<const PendingFreeRecord> records,
                                                     std::size_t ready_prefix,
                                                     std::uint32_t tail_next) {
  const std::vector<std::size_t> counts = pending_free_page_counts(records.size(), ready_prefix);
  std::vector<PendingFreePage> pages;
  pages.reserve(counts.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < counts.size() && i < page_ids.size(); ++i) {
    PendingFreePage lp;
    lp.id = page_ids[i];
    lp.next = i + 1 < page_ids.size() && i + 1 < counts.size() ? page_ids[i + 1] : tail_next;
    lp.records.assign(records.begin() + static_cast<std::ptrdiff_t>(at),
                      records.begin() + static_cast<std::ptrdiff_t>(at + counts[i]));
    at += counts[i];
    pages.push_back(std::move(lp));
  }
  return pages;
}

}  // namespace keldorn::txn
