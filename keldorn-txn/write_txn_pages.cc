/*
 * Finds page bodies for a write transaction and for scans that run over its pages. Both look in
 * the transaction's page map first, then among its spilled pages, then in the committed state, so
 * its own changes hide older content. txn_page_entry puts what it loads into the page map, whereas
 * ScanSource keeps its loads to itself and leaves the map as it was. Committed pages are refused
 * when their id lies past the high water or their stamp is newer than the commit being read.
 */
#include "keldorn-txn/write_txn_pages.h"

#include "keldorn-buffer/checked_decode.h"
#include "keldorn-txn/write_txn_spill.h"

namespace keldorn::txn {
namespace {

// For a reader at transaction 90, a page stamped 88 passes and one stamped 91 is refused as
// written later.
bool acceptable(const page::PageBody& body, std::uint32_t page_id, std::uint64_t txn_id) {
  return page::page_id(body) == page_id && page::txn_id(body) <= txn_id;
}

StorageResult<buffer::PageHandle> load_checked(TxnManager& manager, std::uint32_t page_id,
                                               std::uint32_t page_count, std::uint64_t commit_txn) {
  // Checked before pool and file, so an id past the commit's pages is not looked up at all.
  if (page_id >= page_count) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  if (buffer::PageHandle cached = manager.pool.sieve_get(page_id)) {
    if (!acceptable(*cached, page_id, commit_txn)) {
      return std::unexpected(StorageError::database_corrupted());
    }
    return cached;
  }
  auto loaded = buffer::checked_decode_page(*manager.storage, page_id,
                                            io::page_slot_offset(page_id), manager.page_keys());
  if (!loaded) return std::unexpected(loaded.error());
  if (page::txn_id(**loaded) > commit_txn) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return loaded;
}

}  // namespace

// The iterator points into txn.pages, so it holds until the map changes in a way that invalidates
// it.
StorageResult<buffer::PageMap::iterator> txn_page_entry(WriteTxn& txn, std::uint32_t page_id) {
  if (auto it = txn.pages.find(page_id); it != txn.pages.end()) return it;
  // Spilled pages are checked against the transaction's own id, not the base commit's, since this
  // transaction wrote them.
  if (auto spilled = txn.spilled.digests.find(page_id); spilled != txn.spilled.digests.end()) {
    auto loaded = load_spilled_page(*txn.manager, page_id, txn.txn_id);
    if (!loaded) return std::unexpected(loaded.error());
    // Back in the map, the page is written again by the commit like any other of its own.
    txn.spilled.digests.erase(spilled);
    return txn.pages.emplace(page_id, std::move(*loaded)).first;
  }
  auto loaded =
      load_checked(*txn.manager, page_id, txn.base_commit->high_water, txn.base_commit->txn_id);
  if (!loaded) return std::unexpected(loaded.error());
  return txn.pages.emplace(page_id, std::move(*loaded)).first;
}

StorageResult<void> txn_fetch_page(WriteTxn& txn, std::uint32_t page_id) {
  auto entry = txn_page_entry(txn, page_id);
  if (!entry) return std::unexpected(entry.error());
  return {};
}

// Looks without loading: null means the page is not in the map yet. The pointer is good while a
// handle keeps the body.
const page::PageBody* txn_shared_page_ref(const buffer::PageMap& pages, std::uint32_t page_id) {
  auto it = pages.find(page_id);
  return it == pages.end() ? nullptr : it->second.get();
}

StorageResult<void> ScanSource::load(std::uint32_t page_id) {
  if (borrowed_.contains(page_id) || own_.contains(page_id)) return {};
  if (auto it = txn_pages_.find(page_id); it != txn_pages_.end()) {
    // Borrowed pages are plain pointers without a handle, so the transaction's map must keep these
    // bodies while the scan uses them.
    borrowed_.emplace(page_id, it->second.get());
    return {};
  }
  if (spilled_ != nullptr && spilled_->digests.contains(page_id)) {
    // The digest stays in place here, unlike in txn_page_entry: the page is read for the scan and
    // does not return to the page map.
    auto loaded = load_spilled_page(manager_, page_id, own_txn_id_);
    if (!loaded) return std::unexpected(loaded.error());
    own_.emplace(page_id, std::move(*loaded));
    return {};
  }
  if (page_id >= high_water_) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  auto fetched = manager_.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  if (!acceptable(**fetched, page_id, txn_id_)) {
    return std::unexpected(StorageError::database_corrupted());
  }
  own_.emplace(page_id, std::move(*fetched));
  return {};
}

// Drops the scan's hold; a borrowed body lives on in the transaction's map, and a later load can
// fetch the page again.
void ScanSource::release(std::uint32_t page_id) {
  borrowed_.erase(page_id);
  own_.erase(page_id);
}

const page::PageBody* ScanSource::lookup(std::uint32_t page_id) {
  if (auto it = borrowed_.find(page_id); it != borrowed_.end()) return it->second;
  if (auto it = own_.find(page_id); it != own_.end()) return it->second.get();
  return nullptr;
}

// A borrowed page comes with an empty handle and depends on the transaction's map. An own page
// comes with a handle, which keeps the body after release drops the entry.
StorageResult<ScanSource::PageRef> ScanSource::page_arc(std::uint32_t page_id) {
  if (auto loaded = load(page_id); !loaded) return std::unexpected(loaded.error());
  if (auto it = borrowed_.find(page_id); it != borrowed_.end()) return PageRef{it->second, {}};
  if (auto it = own_.find(page_id); it != own_.end()) {
    return PageRef{it->second.get(), it->second};
  }
  return std::unexpected(StorageError::page_out_of_bounds(page_id));
}

}  // namespace keldorn::txn
