// How the write transaction and the scans inside it obtain committed pages. Every
// page is checked against the commit the transaction began from: an id at or past its
// high-water mark is PageOutOfBounds, a body that names another id or is newer than
// that commit is DatabaseCorrupted. Pages the transaction reads from the file are not
// put into the page cache; only a commit publishes pages there.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/page_handle.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/write_txn.h"

namespace keldorn::txn {

// Makes the page present in the transaction's map, loading it when absent, checked
// against the commit it began from (which stays the commit in force while it lives)
// without taking the manager's lock.
StorageResult<void> txn_fetch_page(WriteTxn& txn, std::uint32_t page_id);

// The page's entry in the transaction's map, the committed page loaded when absent.
StorageResult<buffer::PageMap::iterator> txn_page_entry(WriteTxn& txn, std::uint32_t page_id);

// The body held in the page map, without loading.
const page::PageBody* txn_shared_page_ref(const buffer::PageMap& pages, std::uint32_t page_id);

// The page source of a reader inside the write transaction: the transaction's pages
// borrowed read-only, its spilled pages read back from the file and other committed
// pages fetched through the pool, both into a map of its own. It never adds to the
// transaction's page map and lives only as long as the scan.
class ScanSource final : public buffer::PageSource {
 public:
  explicit ScanSource(const WriteTxn& txn)
      : txn_pages_(txn.pages),
        spilled_(&txn.spilled),
        manager_(*txn.manager),
        high_water_(txn.base_commit->high_water),
        txn_id_(txn.base_commit->txn_id),
        own_txn_id_(txn.txn_id) {}

  // txn_page_load and txn_page_ref.
  StorageResult<void> load(std::uint32_t page_id) override;
  const page::PageBody* lookup(std::uint32_t page_id) override;
  // Forgets a page the scan has passed; a later load brings it back.
  void release(std::uint32_t page_id);

  // txn_page_arc: a page of the transaction comes back borrowed (its reference count
  // untouched), a pool page as a new shared handle.
  struct PageRef {
    const page::PageBody* body = nullptr;
    buffer::PageHandle shared;  // empty when borrowed
  };
  StorageResult<PageRef> page_arc(std::uint32_t page_id);

 private:
  const buffer::PageMap& txn_pages_;
  const SpilledPages* spilled_;
  TxnManager& manager_;
  std::uint32_t high_water_;
  std::uint64_t txn_id_;
  std::uint64_t own_txn_id_;
  std::unordered_map<std::uint32_t, const page::PageBody*> borrowed_;
  buffer::PageMap own_;
};

}  // namespace keldorn::txn
