/*
 * Finds a table's catalog entry by name for a snapshot and detects names that share a hash. A
 * lookup tries the tables this transaction has opened, the thread's resolved tables, the overlay,
 * the shared catalog cache and at last a descent of the catalog tree. An entry from outside the
 * overlay then takes its root and count from the commit's table list, which is keyed by hash
 * alone, so the collision index must be consulted first. That index comes from a walk of the whole
 * catalog, made either by the first check that needs it or by a listing of the table names.
 */
#include <string>
#include <unordered_set>

#include "keldorn-base/utf8.h"
#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/resolved_tables.h"

namespace keldorn::txn {
namespace {

using page::PageType;

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string as_name(std::span<const std::uint8_t> key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// A committed page through the pool, checked against the commit.
StorageResult<buffer::PageHandle> fetch_checked(TxnManager& manager, const CommitSlot& commit,
                                                std::uint32_t page_id) {
  if (page_id >= commit.high_water) {
    return std::unexpected(StorageError::page_out_of_bounds(page_id));
  }
  auto fetched = manager.fetch_page(page_id);
  if (!fetched) return std::unexpected(fetched.error());
  // The page must carry its own id and must not be newer than the commit, or it is not the page
  // this commit refers to.
  if (page::page_id(**fetched) != page_id || page::txn_id(**fetched) > commit.txn_id) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return fetched;
}

// Records `name` in an index being built: hash -> first name, and the first pair of
// different names per hash.
struct IndexBuilder {
  std::unordered_map<std::uint32_t, std::string> first;
  std::unordered_map<std::uint32_t, std::pair<std::string, std::string>> collisions;

  // If A, B and C share a hash and arrive in that order, `first` keeps A and `collisions` keeps
  // (A, B); C changes nothing, since one pair is enough to mark the hash. Adding A again is no
  // collision.
  void add(std::string name) {
    const std::uint32_t hash = table_name_hash(name);
    auto [it, fresh] = first.try_emplace(hash, name);
    if (fresh || it->second == name) return;
    collisions.try_emplace(hash, it->second, std::move(name));
  }
};

// Walks every page of the catalog tree; `on_leaf` sees every leaf.
template <typename OnLeaf>
StorageResult<void> walk_catalog(TxnManager& manager, const CommitSlot& commit,
                                 const buffer::CancelFlag* cancel, OnLeaf on_leaf) {
  std::vector<std::uint32_t> stack{commit.catalog_root};
  std::unordered_set<std::uint32_t> visited;
  while (!stack.empty()) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
    const std::uint32_t v = stack.back();
    stack.pop_back();
    // In a tree each page has one parent, so a page reached twice means a loop or a shared child.
    // This also makes the walk end.
    if (!visited.insert(v).second) return std::unexpected(StorageError::database_corrupted());
    auto body = fetch_checked(manager, commit, v);
    if (!body) return std::unexpected(body.error());
    const auto type = page::page_type(**body);
    if (type == static_cast<std::uint16_t>(PageType::Branch)) {
      const std::uint16_t count = page::cell_count(**body);
      for (std::uint16_t i = 0; i < count; ++i) {
        auto cell = page::branch_cell_at(**body, i);
        if (!cell) return std::unexpected(cell.error());
        stack.push_back(cell->child);
      }
      // The stack reverses the order: children 5 and 6 with right child 7 are visited as 7, 6, 5.
      // Callers must not expect the leaves in key order.
      if (page::right_child(**body) != kNoPage) stack.push_back(page::right_child(**body));
    } else if (type == static_cast<std::uint16_t>(PageType::Leaf)) {
      if (auto r = on_leaf(**body); !r) return r;
    } else {
      return std::unexpected(StorageError::invalid_page_type(type, v));
    }
  }
  return {};
}

// Both callers hold init_lock. The map is filled before the release store, because a reader that
// sees `built` as true goes on to read it without the lock.
void install(CollisionIndex& index, IndexBuilder& builder) {
  index.collisions = std::move(builder.collisions);
  index.built.store(true, std::memory_order_release);
}

}  // namespace

// Makes a name fit for error messages. Lookups and comparisons use the raw bytes.
std::string table_name_text(std::string_view name) {
  return base::decode_utf8_lossy(name, base::Utf8Replacement::WholeSequence);
}

// Fails if `name` has a hash that two different catalog names share, whichever of them it is. The
// first call pays for a walk of the catalog; later ones cost a hash lookup.
StorageResult<void> check_named_table_collision(TxnManager& manager, std::string_view name,
                                                const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(StorageError::interrupted());
  CollisionIndex& index = manager.collision_index;
  if (!index.built.load(std::memory_order_acquire)) {
    std::lock_guard guard(index.init_lock);
    // Another thread may have built the index while this one waited for the lock.
    if (!index.built.load(std::memory_order_acquire)) {
      const CommitSlot commit = current_commit(manager);
      IndexBuilder builder;
      if (commit.catalog_root != kNoPage) {
        auto walked = walk_catalog(manager, commit, cancel,
                                   [&](const page::PageBody& leaf) -> StorageResult<void> {
                                     const std::uint16_t count = page::cell_count(leaf);
                                     for (std::uint16_t i = 0; i < count; ++i) {
                                       auto cell = page::leaf_read_cell(leaf, i);
                                       if (!cell) return std::unexpected(cell.error());
                                       if (cell->val_type == page::ValType::Absent) continue;
                                       builder.add(as_name(cell->key));
                                     }
                                     return {};
                                   });
        // A failed or cancelled walk leaves `built` false, so the next caller starts over and no
        // partial index is ever used.
        if (!walked) return walked;
      }
      install(index, builder);
    }
  }
  const std::uint32_t hash = table_name_hash(name);
  auto it = index.collisions.find(hash);
  if (it == index.collisions.end()) return {};
  // Names the other table in the error: for the pair (A, B), asking for B reports A.
  const std::string& existing = it->second.first == name ? it->second.second : it->second.first;
  return std::unexpected(StorageError::named_table_hash_collision(table_name_text(name),
                                                                  table_name_text(existing), hash));
}

// Each source is tried only when the ones before it have no answer, and the result is remembered
// so that opening the same table again in this transaction ends in the first loop or the map below
// it.
StorageResult<CatalogEntry> ReadTxn::open_read_table(std::string_view name) {
  const buffer::CancelFlag* flag = cancel_.get();
  if (buffer::is_cancelled(flag)) return std::unexpected(StorageError::interrupted());
  for (std::size_t i = 0; i < opened_count_; ++i) {
    if (opened_[i].table.name == name) return opened_[i].table.entry;
  }
  if (!tables_.empty()) {
    if (auto it = tables_.find(std::string(name)); it != tables_.end()) return it->second;
  }
  // Resolved tables are keyed by commit, which says nothing of an overlay's changes, so a
  // transaction with an overlay neither reads them here nor adds to them below.
  if (!overlay_) {
    if (auto resolved = ResolvedTables::of_thread().find(commit_.get(), name)) {
      remember_opened(name, *resolved);
      return *resolved;
    }
  }
  if (buffer::is_cancelled(flag)) return std::unexpected(StorageError::interrupted());
  const std::string key(name);

  std::optional<CatalogEntry> entry;
  if (overlay_) {
    if (auto it = overlay_->tables.find(key); it != overlay_->tables.end()) entry = it->second;
  }
  const bool from_overlay = entry.has_value();
  if (!entry) {
    // The lock covers only the copy, not the descent below. Two threads may therefore descend for
    // the same name, and the later emplace leaves the first entry in place.
    std::lock_guard guard(catalog_cache_->lock);
    if (auto it = catalog_cache_->entries.find(key); it != catalog_cache_->entries.end()) {
      entry = it->second;
    }
  }
  if (!entry) {
    const std::uint32_t root = overlay_ ? overlay_->catalog_root : commit_->catalog_root;
    if (root == kNoPage)
      return std::unexpected(StorageError::table_not_found(table_name_text(name)));
    std::uint32_t page_id = root;
    // Finds a loop without a set of visited pages: `saved` is moved to the current page after 1,
    // 2, 4 and so on steps, and meeting it again is corruption. For root R leading to A, B and
    // back to A, the first step saves A and sets `power` to 2, B passes, and the next child equals
    // `saved`.
    std::uint32_t saved = root;
    std::uint64_t power = 1;
    std::uint64_t steps = 0;
    // The catalog's depth is not recorded, so only the keys are bounded. The bounds view
    // the pages above, so the pages fetched on the way are held until the lookup ends.
    buffer::DescentBounds bounds = buffer::root_bounds(0);
    std::vector<buffer::PageHandle> held;
    for (;;) {
      if (buffer::is_cancelled(flag)) return std::unexpected(StorageError::interrupted());
      // Pages the snapshot holds already are used as they are; the others are fetched and checked
      // against the commit.
      const page::PageBody* body = pages_.body(page_id);
      if (body == nullptr) {
        auto fetched = fetch_checked(manager_, *commit_, page_id);
        if (!fetched) return std::unexpected(fetched.error());
        held.push_back(std::move(*fetched));
        body = held.back().get();
      }
      // Checked before the page is searched, so a page whose keys lie outside what its parents
      // allow cannot answer for the name.
      if (auto placed = buffer::check_descent_page(*body, bounds); !placed) {
        return std::unexpected(placed.error());
      }
      const auto type = page::page_type(*body);
      if (type == static_cast<std::uint16_t>(PageType::Branch)) {
        auto step = page::branch_search_step(*body, as_bytes(name));
        if (!step) return std::unexpected(step.error());
        auto child = page::child_at(*body, step->index);
        if (!child) return std::unexpected(child.error());
        if (*child == saved) return std::unexpected(StorageError::database_corrupted());
        const auto below = buffer::child_bounds(*step, bounds);
        bounds = below;
        page_id = *child;
        if (++steps == power) {
          saved = page_id;
          power = power > UINT64_MAX / 2 ? UINT64_MAX : power * 2;
          steps = 0;
        }
        continue;
      }
      if (type != static_cast<std::uint16_t>(PageType::Leaf)) {
        return std::unexpected(StorageError::invalid_page_type(type, page_id));
      }
      auto found = page::leaf_search(*body, as_bytes(name));
      if (!found) return std::unexpected(found.error());
      if (!found->found)
        return std::unexpected(StorageError::table_not_found(table_name_text(name)));
      auto cell = page::leaf_read_cell(*body, found->index);
      if (!cell) return std::unexpected(cell.error());
      // The key can still be in the leaf with an absent value, which counts as no table.
      if (cell->val_type == page::ValType::Absent) {
        return std::unexpected(StorageError::table_not_found(table_name_text(name)));
      }
      if (cell->val_type == page::ValType::Overflow) {
        return std::unexpected(StorageError::database_corrupted());
      }
      entry = decode_catalog_record(cell->value);
      if (!entry) return std::unexpected(StorageError::database_corrupted());
      break;
    }
    if (buffer::is_cancelled(flag)) return std::unexpected(StorageError::interrupted());
    std::lock_guard guard(catalog_cache_->lock);
    // The cache gets the record as decoded, before the list's values are applied below. When it is
    // full, the entry is still used but not added.
    if (catalog_cache_->entries.size() < CatalogCache::kMaxEntries) {
      catalog_cache_->entries.emplace(key, *entry);
    }
  }

  // An overlay entry is left alone, as the commit's list would replace the overlay's root with the
  // committed one.
  if (!from_overlay) {
    const std::uint32_t hash = table_name_hash(name);
    for (const auto& listed : commit_->tables) {
      if (listed.name_hash != hash) continue;
      // A listed root and depth that are both 0 leave the catalog record's values standing.
      // Otherwise the collision check must come before the copy: the list holds no names, so with
      // a shared hash the root could be another table's.
      if (listed.root_page != 0 || listed.root_depth != 0) {
        if (auto c = check_named_table_collision(manager_, name, flag); !c) {
          return std::unexpected(c.error());
        }
        entry->root_page = listed.root_page;
        entry->root_depth = listed.root_depth;
        // The stale mark is a bit within the count: a count of 5 with the bit set becomes 5.
        entry->entry_count = listed.entry_count & ~kStaleEntryBit;
      }
      break;
    }
  }
  if (buffer::is_cancelled(flag)) return std::unexpected(StorageError::interrupted());
  if (!from_overlay && !overlay_) ResolvedTables::of_thread().remember(commit_, name, *entry);
  remember_opened(name, *entry);
  return *entry;
}

// The first kInlineTables entries are constructed in place in the array and later ones go to the
// map. `opened_count_` tells which slots hold a live object, so a slot at or past it must not be
// read.
void ReadTxn::remember_opened(std::string_view name, const CatalogEntry& entry) {
  if (opened_count_ < kInlineTables) {
    std::construct_at(&opened_[opened_count_++].table, OpenedTable{std::string(name), entry});
  } else {
    tables_.emplace(std::string(name), entry);
  }
}

// Lists the names in the order the walk meets them, which is not sorted across leaves. The local
// snapshot lives to the end because `commit` refers into it.
StorageResult<std::vector<std::string>> list_table_names(TxnManager& manager) {
  ReadTxn snapshot(manager, nullptr);
  const CommitSlot& commit = snapshot.commit();
  std::vector<std::string> names;
  if (commit.catalog_root == kNoPage) return names;
  CollisionIndex& index = manager.collision_index;
  std::unique_lock<std::mutex> guard;
  // Set only when the index is not built yet, so that this walk can serve both purposes. The lock
  // is then kept until the index is installed.
  std::optional<IndexBuilder> builder;
  if (!index.built.load(std::memory_order_acquire)) {
    guard = std::unique_lock(index.init_lock);
    if (!index.built.load(std::memory_order_acquire)) builder.emplace();
  }
  auto walked = walk_catalog(
      manager, commit, nullptr, [&](const page::PageBody& leaf) -> StorageResult<void> {
        const std::uint16_t count = page::cell_count(leaf);
        for (std::uint16_t i = 0; i < count; ++i) {
          auto cell = page::leaf_read_cell(leaf, i);
          if (!cell) return std::unexpected(cell.error());
          if (cell->val_type == page::ValType::Absent) continue;
          if (builder) builder->add(as_name(cell->key));
          // One bad record fails the whole listing, and the builder is dropped with the names
          // gathered so far.
          if (cell->val_type != page::ValType::Inline || cell->value.size() != kCatalogRecordSize) {
            return std::unexpected(StorageError::database_corrupted());
          }
          names.push_back(as_name(cell->key));
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  if (builder) install(index, *builder);
  return names;
}

}  // namespace keldorn::txn
