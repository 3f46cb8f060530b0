// A read snapshot: one commit, seen unchanged however many commits follow. Committed
// pages are never changed, so a snapshot needs no lock beyond its registration in the
// manager's reader counts, which keeps the pages it can reach from being reused. It keeps
// the pages its reads load until it ends, resolves named tables through its commit's
// catalog tree and named-table list, and reads large values with their payload digest
// checked. Every page is refused when it lies past the commit's high-water mark
// (PageOutOfBounds) or names another id or a newer transaction (DatabaseCorrupted).
//
// A snapshot is used by one thread at a time and must not outlive its manager.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/manager.h"
#include "keldorn-txn/read_budget.h"
#include "keldorn-txn/read_scope.h"
#include "keldorn-txn/snapshot_page_map.h"

namespace keldorn::txn {

// The pages a run of point gets over one tree went through last, from the root down,
// each with the bounds it was entered at (views into the pages above, which the
// snapshot holds). The next get starts from the deepest of them whose bounds hold its
// key, so gets of keys that lie close together stay on their shared pages.
struct DescentPath {
  struct Level {
    const page::PageBody* body;
    buffer::DescentBounds bounds;
    // The child the get went down to from a branch, where the next get through the
    // branch starts its search.
    std::size_t child;
  };
  std::vector<Level> levels;
};

// What an in-place update lends a snapshot of the write transaction: its tables and
// its catalog root.
struct SnapshotOverlay {
  std::unordered_map<std::string, CatalogEntry> tables;
  std::uint32_t catalog_root = kNoPage;
};

class ReadTxn {
 public:
  // Registers the snapshot of the commit in force.
  ReadTxn(TxnManager& manager, buffer::SharedCancelFlag cancel);
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  // Unregisters it.
  ~ReadTxn();

  TxnManager& manager() { return manager_; }
  const CommitSlot& commit() const { return *commit_; }
  const CommitHandle& commit_handle() const { return commit_; }
  std::uint64_t generation() const { return generation_; }
  SnapshotPageMap& pages() { return pages_; }
  const std::vector<WeakReadCounter>& own_counters() const { return own_counters_; }
  const CatalogCache& catalog_cache() const { return *catalog_cache_; }

  const buffer::CancelFlag* cancel() const { return cancel_.get(); }
  void set_cancel(buffer::SharedCancelFlag cancel) { cancel_ = std::move(cancel); }
  const ReadBudgetHandle& read_budget() const { return read_budget_; }
  void set_read_budget(ReadBudgetHandle budget) { read_budget_ = std::move(budget); }
  const std::optional<SnapshotOverlay>& overlay() const { return overlay_; }
  void set_overlay(std::optional<SnapshotOverlay> overlay) { overlay_ = std::move(overlay); }

  // The table's entry: from this snapshot's cache, the overlay, the manager-wide
  // catalog cache or the catalog tree, overridden by the commit's named-table list.
  StorageResult<CatalogEntry> open_read_table(std::string_view name);

  // The key's value, or none when absent (val_type 2 included).
  StorageResult<std::optional<std::vector<std::uint8_t>>> snapshot_get(
      std::string_view table, std::span<const std::uint8_t> key);

  // snapshot_get without the copy: an inline value is a view into a page the snapshot
  // holds, valid while it lives; an overflow value is read into `scratch` and viewed
  // there, valid until `scratch` changes.
  StorageResult<std::optional<std::span<const std::uint8_t>>> snapshot_get_view(
      std::string_view table, std::span<const std::uint8_t> key,
      std::vector<std::uint8_t>& scratch);

  // snapshot_get_view in the opened `table`, starting from `path` and leaving the
  // pages this get went through in it; an empty path starts from the root. The path
  // belongs to this snapshot and to this table.
  StorageResult<std::optional<std::span<const std::uint8_t>>> snapshot_get_along(
      const CatalogEntry& table, DescentPath& path, std::span<const std::uint8_t> key,
      std::vector<std::uint8_t>& scratch);

  // The leaf page that holds `key`'s place in the opened `table`, found through the
  // branch pages along `path` (a path of its own, kept as snapshot_get_along keeps one)
  // without reading the leaf, so that a run of gets can start loading the leaves it
  // reaches next. None when the tree's depth is not recorded, its root is a leaf or a
  // page on the way fails to read: the get of that key then reports it.
  std::optional<std::uint32_t> leaf_page_of(const CatalogEntry& table, DescentPath& path,
                                            std::span<const std::uint8_t> key);

  // A body that stays valid as long as the snapshot.
  StorageResult<const page::PageBody*> read_txn_page(std::uint32_t page_id);

  // A value stored in an overflow chain, every page read from the file and checked,
  // and the payload digest compared.
  StorageResult<std::vector<std::uint8_t>> read_overflow_value(std::uint32_t first_page,
                                                               std::uint32_t length);

 private:
  // The get of snapshot_get_along, keeping the path only when there is one.
  StorageResult<std::optional<std::span<const std::uint8_t>>> get_from(
      const CatalogEntry& table, DescentPath* path, std::span<const std::uint8_t> key,
      std::vector<std::uint8_t>& scratch);
  // The page entered at `bounds`, held and checked in its place the first time.
  StorageResult<const page::PageBody*> placed_page(std::uint32_t page_id,
                                                   const buffer::DescentBounds& bounds);
  void remember_opened(std::string_view name, const CatalogEntry& entry);

  TxnManager& manager_;
  CommitHandle commit_;
  std::shared_ptr<CatalogCache> catalog_cache_;
  std::uint64_t generation_ = 0;
  std::vector<WeakReadCounter> own_counters_;
  SnapshotPageMap pages_;
  // Tables this snapshot resolved: the first few inline, the rest in the map.
  struct OpenedTable {
    std::string name;
    CatalogEntry entry;
  };
  static constexpr std::size_t kInlineTables = 4;
  // Built as they are added, like the page map's slots.
  union OpenedSlot {
    OpenedSlot() {}
    ~OpenedSlot() {}
    OpenedTable table;
  };
  std::array<OpenedSlot, kInlineTables> opened_;
  std::size_t opened_count_ = 0;
  std::unordered_map<std::string, CatalogEntry> tables_;
  std::optional<SnapshotOverlay> overlay_;
  buffer::SharedCancelFlag cancel_;
  ReadBudgetHandle read_budget_;
};

// The load of read_txn_page against any map, bounds and transaction id: the page's
// entry, held in `pages` from then on.
StorageResult<SnapshotPageMap::Entry*> snapshot_load_page(SnapshotPageMap& pages,
                                                          TxnManager& manager, std::uint64_t txn_id,
                                                          std::uint32_t high_water,
                                                          std::uint32_t page_id);

// The page source of cursors over a snapshot: pages loaded into the snapshot's map.
class SnapshotSource final : public buffer::PageSource {
 public:
  explicit SnapshotSource(ReadTxn& snapshot) : snapshot_(snapshot) {}
  StorageResult<void> load(std::uint32_t page_id) override;
  const page::PageBody* lookup(std::uint32_t page_id) override;

 private:
  ReadTxn& snapshot_;
};

// Fails with NamedTableHashCollision when `name`'s hash is one that two committed
// catalog names share; builds the manager's collision index the first time.
StorageResult<void> check_named_table_collision(TxnManager& manager, std::string_view name,
                                                const buffer::CancelFlag* cancel);

// Names of every named table of the latest commit, in the order of the catalog walk
// (leaves right to left, each in key order).
StorageResult<std::vector<std::string>> list_table_names(TxnManager& manager);

// Name bytes as text for messages: each broken UTF-8 sequence becomes one U+FFFD.
std::string table_name_text(std::string_view name);

}  // namespace keldorn::txn
