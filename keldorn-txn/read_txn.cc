#include "keldorn-txn/read_txn.h"

#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/cell_prefetch.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-page/overflow.h"

namespace keldorn::txn {

ReadTxn::ReadTxn(TxnManager& manager, buffer::SharedCancelFlag cancel)
    : manager_(manager), cancel_(std::move(cancel)) {
  {
    std::lock_guard guard(manager.lock);
    commit_ = manager.commit;
    catalog_cache_ = manager.catalog_cache;
    generation_ = manager.generation.load();
    manager.readers.open(commit_->txn_id);
  }
  for (auto& counter : scoped_read_counters(manager.manager_id)) {
    own_counters_.emplace_back(counter);
  }
}

ReadTxn::~ReadTxn() {
  {
    std::lock_guard guard(manager_.lock);
    manager_.readers.close(commit_->txn_id);
  }
  for (std::size_t i = 0; i < opened_count_; ++i) std::destroy_at(&opened_[i].table);
}

StorageResult<SnapshotPageMap::Entry*> snapshot_load_page(SnapshotPageMap& pages,
                                                          TxnManager& manager, std::uint64_t txn_id,
                                                          std::uint32_t high_water,
                                                          std::uint32_t page_id) {
  if (auto* held = pages.find(page_id)) return held;
  if (page_id >= high_water) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  auto fetched = manager.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  if (page::page_id(**fetched) != page_id || page::txn_id(**fetched) > txn_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return &pages.insert(page_id, std::move(*fetched));
}

StorageResult<const page::PageBody*> ReadTxn::read_txn_page(std::uint32_t page_id) {
  auto entry = snapshot_load_page(pages_, manager_, commit_->txn_id, commit_->high_water, page_id);
  if (!entry) return std::unexpected(entry.error());
  return (*entry)->page.get();
}

StorageResult<void> SnapshotSource::load(std::uint32_t page_id) {
  auto entry = snapshot_load_page(snapshot_.pages(), snapshot_.manager(), snapshot_.commit().txn_id,
                                  snapshot_.commit().high_water, page_id);
  if (!entry) return std::unexpected(entry.error());
  return {};
}

const page::PageBody* SnapshotSource::lookup(std::uint32_t page_id) {
  return snapshot_.pages().body(page_id);
}

namespace {

bool bounds_hold(const buffer::DescentBounds& bounds, std::span<const std::uint8_t> key) {
  if (bounds.has_lower && std::is_lt(page::compare_keys(key, bounds.lower))) return false;
  return !bounds.has_upper || std::is_lt(page::compare_keys(key, bounds.upper));
}

}  // namespace

StorageResult<std::optional<std::vector<std::uint8_t>>> ReadTxn::snapshot_get(
    std::string_view table, std::span<const std::uint8_t> key) {
  std::vector<std::uint8_t> scratch;
  auto value = snapshot_get_view(table, key, scratch);
  if (!value) return std::unexpected(value.error());
  std::optional<std::vector<std::uint8_t>> result;
  if (!*value) return result;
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
  SnapshotPageMap::Entry& held_page = **held;
  if (!held_page.placed) {
    page::prefetch_descent_cells(*held_page.page);
    if (auto placed = buffer::check_descent_page(*held_page.page, bounds); !placed) {
      return std::unexpected(placed.error());
    }
    held_page.placed = true;
  }
  return held_page.page.get();
}

std::optional<std::uint32_t> ReadTxn::leaf_page_of(const CatalogEntry& table, DescentPath& path,
                                                   std::span<const std::uint8_t> key) {
  const page::PageBody* body = nullptr;
  buffer::DescentBounds bounds = buffer::root_bounds(table.root_depth);
  if (bounds.depth < 2) return std::nullopt;
  std::uint32_t page_id = table.root_page;
  while (!path.levels.empty() && !bounds_hold(path.levels.back().bounds, key)) {
    path.levels.pop_back();
  }
  if (!path.levels.empty()) {
    body = path.levels.back().body;
    bounds = path.levels.back().bounds;
    page_id = page::page_id(*body);
    path.levels.pop_back();
  }
  // Each step goes one level down, so the recorded depth bounds the walk.
  while (bounds.level < bounds.depth) {
    if (body == nullptr) {
      auto placed = placed_page(page_id, bounds);
      if (!placed) return std::nullopt;
      body = *placed;
    }
    if (page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Branch)) {
      return std::nullopt;
    }
    path.levels.push_back({body, bounds});
    auto step = page::branch_search_step(*body, key);
    if (!step) return std::nullopt;
    auto child = page::child_at(*body, step->index);
    if (!child) return std::nullopt;
    bounds = buffer::child_bounds(*step, bounds);
    page_id = *child;
    body = nullptr;
  }
  return page_id;
}

StorageResult<std::optional<std::span<const std::uint8_t>>> ReadTxn::get_from(
    const CatalogEntry& table, DescentPath* path, std::span<const std::uint8_t> key,
    std::vector<std::uint8_t>& scratch) {
  using Value = std::optional<std::span<const std::uint8_t>>;
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());

  const page::PageBody* body = nullptr;
  buffer::DescentBounds bounds = buffer::root_bounds(table.root_depth);
  std::uint32_t page_id = table.root_page;
  if (path != nullptr) {
    // Where this get starts: the deepest page of the last one that holds the key, whose
    // child bounds then follow from its own search, as on a descent from the root.
    while (!path->levels.empty() && !bounds_hold(path->levels.back().bounds, key)) {
      path->levels.pop_back();
    }
    if (!path->levels.empty()) {
      body = path->levels.back().body;
      bounds = path->levels.back().bounds;
      page_id = page::page_id(*body);
      path->levels.pop_back();
    }
  }
  std::uint32_t saved = page_id;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  for (;;) {
    if (body == nullptr) {
      auto placed = placed_page(page_id, bounds);
      if (!placed) return std::unexpected(placed.error());
      body = *placed;
    }
    if (path != nullptr) path->levels.push_back({body, bounds});
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(page::PageType::Branch)) {
      auto step = page::branch_search_step(*body, key);
      if (!step) return std::unexpected(step.error());
      auto child = page::child_at(*body, step->index);
      if (!child) return std::unexpected(child.error());
      if (*child == saved) return std::unexpected(StorageError::database_corrupted());
      bounds = buffer::child_bounds(*step, bounds);
      page_id = *child;
      body = nullptr;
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
    break;
  }

  auto found = page::leaf_search(*body, key);
  if (!found) return std::unexpected(found.error());
  Value result;
  if (found->found) {
    auto cell = page::leaf_read_cell(*body, found->index);
    if (!cell) return std::unexpected(cell.error());
    if (cell->val_type == page::ValType::Inline) {
      if (auto charged = charge_read_budget(read_budget_, cell->value.size()); !charged) {
        return std::unexpected(charged.error());
      }
      result = cell->value;
    } else if (cell->val_type == page::ValType::Overflow) {
      auto ref = page::decode_overflow_ref(cell->value);
      if (!ref) return std::unexpected(ref.error());
      auto value = read_overflow_value(ref->first_page, ref->length);
      if (!value) return std::unexpected(value.error());
      scratch = std::move(*value);
      result = std::span<const std::uint8_t>(scratch);
    }
  }
  if (buffer::is_cancelled(cancel_.get())) return std::unexpected(StorageError::interrupted());
  return result;
}

}  // namespace keldorn::txn
