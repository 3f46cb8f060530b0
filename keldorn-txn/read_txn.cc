/*
 * Opens and closes read snapshots and serves point gets and page loads from them. Tree pages come
 * through snapshot_load_page, which checks them against the commit's limits and keeps them in the
 * snapshot's map, so gets and cursors share what either has loaded. A get resolves its table, then
 * get_from lends descend_get callbacks that lead back into this snapshot for tree pages and
 * overflow values. The commit handle is taken once, at construction, so every later check uses the
 * same high-water mark and transaction id.
 */
#include "keldorn-txn/read_txn.h"

#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-txn/snapshot_descent.h"

namespace keldorn::txn {

ReadTxn::ReadTxn(TxnManager& manager, buffer::SharedCancelFlag cancel)
    : manager_(manager), cancel_(std::move(cancel)) {
  {
    // Taking the commit and registering its txn id under one hold of the lock leaves no gap in
    // which another holder could find this reader missing and treat its pages as reusable.
    std::lock_guard guard(manager.lock);
    commit_ = manager.commit;
    catalog_cache_ = manager.catalog_cache;
    generation_ = manager.generation.load();
    manager.readers.open(commit_->txn_id);
  }
  // Only weak handles are kept, so the snapshot does not prolong a counter's life;
  // active_read_counters skips those that have gone.
  for (auto& counter : scoped_read_counters(manager.manager_id)) {
    own_counters_.emplace_back(counter);
  }
}

ReadTxn::~ReadTxn() {
  {
    std::lock_guard guard(manager_.lock);
    manager_.readers.close(commit_->txn_id);
  }
  // The slots are unions with an empty destructor, so the array would not destroy its tables
  // itself; only the first opened_count_ slots were ever built.
  for (std::size_t i = 0; i < opened_count_; ++i) std::destroy_at(&opened_[i].table);
}

StorageResult<SnapshotPageMap::Entry*> snapshot_load_page(SnapshotPageMap& pages,
                                                          TxnManager& manager, std::uint64_t txn_id,
                                                          std::uint32_t high_water,
                                                          std::uint32_t page_id) {
  // A held page returns before the checks below, which come ahead of the insert; a refused page is
  // never inserted here, so asking again fetches it again.
  if (auto* held = pages.find(page_id)) return held;
  if (page_id >= high_water) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  auto fetched = manager.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  // An older stamp is normal, since unchanged pages carry over between commits: a snapshot of
  // commit 7 accepts stamps up to 7 and refuses 8.
  if (page::page_id(**fetched) != page_id || page::txn_id(**fetched) > txn_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return &pages.insert(page_id, std::move(*fetched));
}

StorageResult<const page::PageBody*> ReadTxn::read_txn_page(std::uint32_t page_id) {
  auto entry = snapshot_load_page(pages_, manager_, commit_->txn_id, commit_->high_water, page_id);
  if (!entry) return std::unexpected(entry.error());
  // The raw pointer stays good because the map entry owns a share of the body.
  return (*entry)->page.get();
}

StorageResult<void> SnapshotSource::load(std::uint32_t page_id) {
  // The entry is dropped here and the body is fetched through lookup, which only consults the map,
  // so a page must be loaded before it is looked up.
  auto entry = snapshot_load_page(snapshot_.pages(), snapshot_.manager(), snapshot_.commit().txn_id,
                                  snapshot_.commit().high_water, page_id);
  if (!entry) return std::unexpected(entry.error());
  return {};
}

const page::PageBody* SnapshotSource::lookup(std::uint32_t page_id) {
  return snapshot_.pages().body(page_id);
}

StorageResult<std::optional<std::vector<std::uint8_t>>> ReadTxn::snapshot_get(
    std::string_view table, std::span<const std::uint8_t> key) {
  std::vector<std::uint8_t> scratch;
  auto value = snapshot_get_view(table, key, scratch);
  if (!value) return std::unexpected(value.error());
  std::optional<std::vector<std::uint8_t>> result;
  if (!*value) return result;
  // Equal data pointers mean the value was read into scratch, so the buffer is moved out instead
  // of copied; this relies on the view covering all of scratch. An inline value points into a held
  // page and must be copied.
  if ((*value)->data() == scratch.data()) {
    result = std::move(scratch);
  } else {
    result.emplace((*value)->begin(), (*value)->end());
  }
  return result;
}

StorageResult<std::optional<std::span<const std::uint8_t>>> ReadTxn::snapshot_get_view(
    std::string_view table, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& scratch) {
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
  auto entry = open_read_table(table);
  if (!entry) return std::unexpected(entry.error());
  return get_from(*entry, nullptr, key, scratch);
}

StorageResult<std::optional<std::span<const std::uint8_t>>> ReadTxn::snapshot_get_along(
    const CatalogEntry& table, DescentPath& path, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) {
  return get_from(table, &path, key, scratch);
}

StorageResult<const page::PageBody*> ReadTxn::placed_page(std::uint32_t page_id,
                                                          const buffer::DescentBounds& bounds) {
  auto held = snapshot_load_page(pages_, manager_, commit_->txn_id, commit_->high_water, page_id);
  if (!held) return std::unexpected(held.error());
  return place_held_page(**held, bounds);
}

std::optional<std::uint32_t> ReadTxn::leaf_page_of(const CatalogEntry& table, DescentPath& path,
                                                   std::span<const std::uint8_t> key) {
  auto place = [this](std::uint32_t page_id, const buffer::DescentBounds& bounds) {
    return placed_page(page_id, bounds);
  };
  // Branch pages loaded on the way stay in the snapshot's map, so the later get of this key finds
  // them there.
  return descend_to_leaf(place, table, path, key);
}

StorageResult<std::optional<std::span<const std::uint8_t>>> ReadTxn::get_from(
    const CatalogEntry& table, DescentPath* path, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) {
  auto place = [this](std::uint32_t page_id, const buffer::DescentBounds& bounds) {
    return placed_page(page_id, bounds);
  };
  auto overflow = [this](std::uint32_t first_page, std::uint32_t length) {
    return read_overflow_value(first_page, length);
  };
  // The budget stays null until set_read_budget supplies one, and charge_read_budget takes null as
  // nothing to charge.
  return descend_get(DescentReads{place, overflow, read_budget_.get(), cancel_.get()}, table, path,
                     key, scratch);
}

}  // namespace keldorn::txn
