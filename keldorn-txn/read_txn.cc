#include "keldorn-txn/read_txn.h"

#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::txn {

ReadTxn::ReadTxn(TxnManager& manager, buffer::SharedCancelFlag cancel)
    : manager_(manager), cancel_(std::move(cancel)) {
  std::lock_guard guard(manager.lock);
  commit_ = manager.commit;
  catalog_cache_ = manager.catalog_cache;
  generation_ = manager.generation.load();
  ++manager.readers[commit_->txn_id];
  for (auto& counter : scoped_read_counters(manager.manager_id)) {
    own_counters_.emplace_back(counter);
  }
}

ReadTxn::~ReadTxn() {
  std::lock_guard guard(manager_.lock);
  auto it = manager_.readers.find(commit_->txn_id);
  if (it != manager_.readers.end() && --it->second == 0) manager_.readers.erase(it);
}

StorageResult<void> snapshot_load_page(buffer::PageMap& pages, TxnManager& manager,
                                       std::uint64_t txn_id, std::uint32_t high_water,
                                       std::uint32_t page_id) {
  if (pages.contains(page_id)) return {};
  if (page_id >= high_water) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  auto fetched = manager.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  if (page::page_id(**fetched) != page_id || page::txn_id(**fetched) > txn_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  pages.emplace(page_id, std::move(*fetched));
  return {};
}

StorageResult<const page::PageBody*> ReadTxn::read_txn_page(std::uint32_t page_id) {
  if (auto it = pages_.find(page_id); it != pages_.end()) return it->second.get();
  if (auto loaded =
          snapshot_load_page(pages_, manager_, commit_->txn_id, commit_->high_water, page_id);
      !loaded) {
    return std::unexpected(loaded.error());
  }
  return pages_.at(page_id).get();
}

StorageResult<void> SnapshotSource::load(std::uint32_t page_id) {
  return snapshot_load_page(snapshot_.pages(), snapshot_.manager(), snapshot_.commit().txn_id,
                            snapshot_.commit().high_water, page_id);
}

const page::PageBody* SnapshotSource::lookup(std::uint32_t page_id) {
  auto it = snapshot_.pages().find(page_id);
  return it == snapshot_.pages().end() ? nullptr : it->second.get();
}

StorageResult<std::optional<std::vector<std::uint8_t>>> ReadTxn::snapshot_get(
    std::string_view table, std::span<const std::uint8_t> key) {
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
  auto entry = open_read_table(table);
  if (!entry) return std::unexpected(entry.error());

  std::uint32_t page_id = entry->root_page;
  std::uint32_t saved = page_id;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  std::optional<std::vector<std::uint8_t>> result;
  // The bounds view pages of the snapshot's map, which outlives the descent.
  buffer::DescentBounds bounds = buffer::root_bounds(entry->root_depth);
  for (;;) {
    auto body = read_txn_page(page_id);
    if (!body) return std::unexpected(body.error());
    if (!placed_pages_.contains(page_id)) {
      if (auto placed = buffer::check_descent_page(**body, bounds); !placed) {
        return std::unexpected(placed.error());
      }
      placed_pages_.insert(page_id);
    }
    const auto type = page::page_type(**body);
    if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
      auto step = page::branch_search_step(**body, key);
      if (!step) return std::unexpected(step.error());
      auto child = page::child_at(**body, step->index);
      if (!child) return std::unexpected(child.error());
      if (*child == saved) return std::unexpected(StorageError::database_corrupted());
      bounds = buffer::child_bounds(*step, bounds);
      page_id = *child;
      if (++steps == power) {
        saved = page_id;
        power = power > UINT64_MAX / 2 ? UINT64_MAX : power * 2;
        steps = 0;
      }
      continue;
    }
    if (type != static_cast<std::uint16_t>(page::PageType::Leaf)) {
      return std::unexpected(StorageError::invalid_page_type(type, page_id));
    }
    auto found = page::leaf_search(**body, key);
    if (!found) return std::unexpected(found.error());
    if (!found->found) break;
    auto cell = page::leaf_read_cell(**body, found->index);
    if (!cell) return std::unexpected(cell.error());
    if (cell->val_type == page::ValType::Absent) break;
    if (cell->val_type == page::ValType::Inline) {
      if (auto charged = charge_read_budget(read_budget_, cell->value.size()); !charged) {
        return std::unexpected(charged.error());
      }
      result.emplace(cell->value.begin(), cell->value.end());
      break;
    }
    auto ref = page::decode_overflow_ref(cell->value);
    if (!ref) return std::unexpected(ref.error());
    auto value = read_overflow_value(ref->first_page, ref->length);
    if (!value) return std::unexpected(value.error());
    result = std::move(*value);
    break;
  }
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
  return result;
}

}  // namespace keldorn::txn
