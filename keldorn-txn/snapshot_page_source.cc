/*
 * Finds pages for one snapshot in the page map first, then in the buffer pool, then in storage.
 * Random access is a load followed by a lookup, with `current_` carrying the page between the two.
 * Walks get a handle back instead and never touch `current_`; their shared state is `prefetched_`,
 * a stack that one call fills and later calls pop.
 */
#include "keldorn-txn/snapshot_page_source.h"

#include <algorithm>

#include "keldorn-buffer/checked_decode.h"
#include "keldorn-io/page_io.h"
#include "keldorn-txn/read_txn.h"

namespace keldorn::txn {
namespace {

bool is_leaf(const page::PageBody& body) {
  return page::page_type(body) == static_cast<std::uint16_t>(page::PageType::Leaf);
}

}  // namespace

// The map is kept by reference, so pages added to it later are found here too.
SnapshotPageSource::SnapshotPageSource(const SnapshotPageMap& pages, TxnManager& manager,
                                       std::uint64_t txn_id, std::uint32_t high_water)
    : pages_(pages), manager_(manager), txn_id_(txn_id), high_water_(high_water) {}

SnapshotPageSource::SnapshotPageSource(ReadTxn& snapshot)
    : SnapshotPageSource(snapshot.pages(), snapshot.manager(), snapshot.commit().txn_id,
                         snapshot.commit().high_water) {}

bool SnapshotPageSource::belongs(const buffer::PageHandle& page, std::uint32_t page_id) const {
  // With `txn_id_` 40, pages stamped 12 or 40 pass and one stamped 41 is refused. The handle must
  // not be null.
  return page::page_id(*page) == page_id && page::txn_id(*page) <= txn_id_;
}

const page::PageBody* SnapshotPageSource::snapshot_page_ref(std::uint32_t page_id) const {
  if (const page::PageBody* held = pages_.body(page_id)) return held;
  if (current_ && page::page_id(*current_) == page_id) return current_.get();
  return nullptr;
}

StorageResult<void> SnapshotPageSource::snapshot_page_load(std::uint32_t page_id) {
  // A page already at hand leaves `current_` alone, so a body borrowed from it stays valid.
  if (snapshot_page_ref(page_id) != nullptr) return {};
  if (page_id >= high_water_) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  auto fetched = manager_.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  if (!belongs(*fetched, page_id)) return std::unexpected(StorageError::database_corrupted());
  // Replaced only once every check has passed: a failed load keeps the former page.
  current_ = std::move(*fetched);
  return {};
}

StorageResult<buffer::PageHandle> SnapshotPageSource::walk_page_load(
    std::uint32_t page_id, std::span<const std::uint32_t> pending) {
  buffer::PageHandle held;
  if (!prefetched_.empty()) {
    if (prefetched_.back().first == page_id) {
      held = std::move(prefetched_.back().second);
      prefetched_.pop_back();
    } else {
      // The walk went elsewhere than foreseen: nothing held ahead is next any more.
      prefetched_.clear();
    }
  }
  // Looked up after the pop above, so a page the map also holds still uses up its place in the
  // stack and the next one lines up.
  if (const auto* entry = pages_.find(page_id)) return entry->page;
  if (held) {
    if (!belongs(held, page_id)) return std::unexpected(StorageError::database_corrupted());
    return held;
  }
  if (page_id >= high_water_) return std::unexpected(StorageError::page_out_of_bounds(page_id));

  // Here prefetched_ is empty: a held page returned above, anything else was cleared.
  bool corrupt = false;
  buffer::PageHandle page = manager_.pool.sieve_get(page_id);
  if (page && !belongs(page, page_id)) {
    corrupt = true;
  } else if (page && is_leaf(*page)) {
    const std::size_t ahead = std::min(pending.size(), kMaxPrefetch);
    for (std::size_t i = 0; i < ahead; ++i) {
      // The top of `pending` is its last element: {9, 8, 7} is taken as 7, 8, 9, then reversed
      // below so that 7 is popped first.
      const std::uint32_t next = pending[pending.size() - 1 - i];
      if (next >= high_water_) break;
      const buffer::PageHandle peeked = manager_.pool.peek(next);
      // Stops instead of skipping: a gap would make the walk's next id miss the top of the stack,
      // which drops everything held ahead.
      if (!peeked || !is_leaf(*peeked)) break;
      // Taken as looked at: marked visited as a fetch would, even if evicted since.
      (void)manager_.pool.sieve_get(next);
      prefetched_.emplace_back(next, peeked);
    }
    // Gathered deepest-last; the walk's next page must be on top.
    std::reverse(prefetched_.begin(), prefetched_.end());
  }
  if (corrupt) return std::unexpected(StorageError::database_corrupted());
  if (!page) {
    auto loaded = buffer::checked_decode_page(*manager_.storage, page_id,
                                              io::page_slot_offset(page_id), manager_.page_keys());
    if (!loaded) return std::unexpected(loaded.error());
    manager_.pool.sieve_insert(page_id, *loaded);
    page = std::move(*loaded);
    if (!belongs(page, page_id)) return std::unexpected(StorageError::database_corrupted());
  }
  return page;
}

std::vector<std::uint32_t> SnapshotPageSource::prefetched_ids() const {
  std::vector<std::uint32_t> ids;
  ids.reserve(prefetched_.size());
  // Read from the back, since the next page to be used is stored last.
  for (auto it = prefetched_.rbegin(); it != prefetched_.rend(); ++it) ids.push_back(it->first);
  return ids;
}

}  // namespace keldorn::txn
