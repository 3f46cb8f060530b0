// How cursors, chain readers and page walks over a read snapshot reach pages without
// copying them into the snapshot's page map. A page the map already holds is borrowed
// from it; any other page comes from the buffer pool, is checked against the snapshot's
// commit (its own id, no newer transaction, below the high-water mark) and is held as
// the source's one `current` page until the next load replaces it. A body borrowed
// from outside the map therefore stays valid only until the next load; readers that
// come back to a page by lookup alone need it in the map.
//
// Walks load through walk_page_load, which also takes up to 31 cached leaves that the
// walk will visit next from the pool in one go, so a walk over a cached table goes
// through the full load path about once per 32 leaves. Prefetching never does I/O,
// and a prefetched page is checked when it is used.
//
// A source lives inside one scan, on one thread, and must not outlive the page map or
// the manager it reads from; its handles are released with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/snapshot_page_map.h"

namespace keldorn::txn {

class ReadTxn;

class SnapshotPageSource final : public buffer::PageSource {
 public:
  // The most leaves one walk_page_load takes ahead.
  static constexpr std::size_t kMaxPrefetch = 31;

  // A source over `pages`, reading the commit `txn_id` whose high-water mark is
  // `high_water`.
  SnapshotPageSource(const SnapshotPageMap& pages, TxnManager& manager, std::uint64_t txn_id,
                     std::uint32_t high_water);
  // A source over the snapshot's page map and commit.
  explicit SnapshotPageSource(ReadTxn& snapshot);

  // The body from the page map, else `current` when it is that page, else null.
  const page::PageBody* snapshot_page_ref(std::uint32_t page_id) const;

  // Makes the page available to snapshot_page_ref. Errors: PageOutOfBounds at or above
  // the high-water mark, those of fetch_page, DatabaseCorrupted for a page naming
  // another id or a newer transaction.
  StorageResult<void> snapshot_page_load(std::uint32_t page_id);

  // The page for a walk whose pending ids (top last) are `pending`, taking cached leaves
  // ahead when the page was a cached leaf itself. Errors as snapshot_page_load, and
  // those of checked_decode_page on a miss.
  StorageResult<buffer::PageHandle> walk_page_load(std::uint32_t page_id,
                                                   std::span<const std::uint32_t> pending);

  StorageResult<void> load(std::uint32_t page_id) override { return snapshot_page_load(page_id); }
  const page::PageBody* lookup(std::uint32_t page_id) override {
    return snapshot_page_ref(page_id);
  }

  // The ids held ahead, next to be used first.
  std::vector<std::uint32_t> prefetched_ids() const;

 private:
  // A page from the pool or the file is this page of this commit.
  bool belongs(const buffer::PageHandle& page, std::uint32_t page_id) const;

  std::vector<std::pair<std::uint32_t, buffer::PageHandle>> prefetched_;  // top last
  const SnapshotPageMap& pages_;
  TxnManager& manager_;
  std::uint64_t txn_id_;
  buffer::PageHandle current_;
  std::uint32_t high_water_;
};

}  // namespace keldorn::txn
