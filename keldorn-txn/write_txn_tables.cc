/*
 * Keeps the working records of named tables and edits the catalog tree that lists them, all
 * through the transaction's page map. The first access to a table sets up the catalog, looks the
 * name up, lays the commit's own table list over the record and leaves the result in
 * `open_tables`, where later calls find it. Tree work runs in two stages: a descent or a full walk
 * brings pages into the map, then a lookup or cursor reads from the map alone. Checks and loads
 * come before the first change, so a refused name or a failed read leaves the records as they
 * were, while a catalog delete that fails after a record has moved or gone poisons the
 * transaction.
 */
#include "keldorn-txn/write_txn_tables.h"

#include <string>
#include <unordered_set>

#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_delete.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-txn/catalog_record.h"
#include "keldorn-txn/held_writes.h"
#include "keldorn-txn/read_txn.h"
#include "keldorn-txn/write_txn_pages.h"
#include "keldorn-txn/write_txn_release.h"

namespace keldorn::txn {
namespace {

using page::PageType;

// A view of the same bytes, not a copy: the string behind it must outlive every use of the span.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The reverse of as_bytes, and a view as well. For a key read from a leaf, the name is good as
// long as that page body stays in the map.
std::string_view as_name(std::span<const std::uint8_t> key) {
  return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Null means failure, with the reason left in `status`. The pointer is borrowed from the map
// entry, so the callers here finish with a body before they load the next page.
const page::PageBody* loaded(WriteTxn& txn, std::uint32_t id, StorageResult<void>& status) {
  status = txn_fetch_page(txn, id);
  return status ? txn.pages.at(id).get() : nullptr;
}

// A new empty leaf stamped for this transaction, in the page map.
StorageResult<std::uint32_t> new_empty_leaf(WriteTxn& txn) {
  auto id = buffer::allocate_page(txn.alloc);
  if (!id) return std::unexpected(id.error());
  // insert_or_assign rather than emplace: if the map already holds a body under this id, the new
  // empty leaf must take its place.
  txn.pages.insert_or_assign(
      *id, buffer::new_private_page(
               page::new_page(*id, static_cast<std::uint16_t>(PageType::Leaf), txn.page_stamp)));
  return *id;
}

// The record of a tree that is a single leaf. Depth counts levels with the leaf as 1, so callers
// that hand in the root of a taller tree must set `depth` themselves afterwards.
OpenTable fresh_table(std::uint32_t root) {
  OpenTable t;
  t.root = root;
  t.depth = 1;
  return t;
}

// The catalog's record for `name`: none when absent or marked absent.
StorageResult<std::optional<CatalogEntry>> catalog_lookup(WriteTxn& txn, std::string_view name) {
  TxnTreeContext ctx(txn);
  // The leaf itself is not needed. The descent is made for its effect, bringing each page on the
  // way to `name` into the map, because txn_map_get fails on a page that is not there.
  if (auto leaf = buffer::find_leaf(ctx, txn.catalog->root, as_bytes(name), txn.catalog->depth);
      !leaf) {
    return std::unexpected(leaf.error());
  }
  auto found = txn_map_get(txn.catalog->root, txn.pages, as_bytes(name));
  if (!found) return std::unexpected(found.error());
  if (!*found || (*found)->val_type == page::ValType::Absent) return std::nullopt;
  // A catalog record is stored in the cell itself, so a value of another kind under a table name
  // means a damaged catalog, not a missing table.
  if ((*found)->val_type != page::ValType::Inline) {
    return std::unexpected(StorageError::database_corrupted());
  }
  auto record = decode_catalog_record((*found)->value);
  if (!record) return std::unexpected(StorageError::database_corrupted());
  return record;
}

StorageError collision(std::string_view requested, std::string_view existing, std::uint32_t hash) {
  return StorageError::named_table_hash_collision(table_name_text(requested),
                                                  table_name_text(existing), hash);
}

}  // namespace

// Descends from `root` without loading anything, so the caller must have brought the path into the
// map first, as catalog_lookup does. None means the key has no cell. A cell marked Absent is still
// returned, with its type, and it is up to the caller to treat it as missing.
StorageResult<std::optional<MapValue>> txn_map_get(std::uint32_t root, const PageMap& pages,
                                                   std::span<const std::uint8_t> key) {
  std::uint32_t id = root;
  // Bounded by the map: a descent longer than the map's page count revisits a page.
  for (std::size_t steps = 0; steps <= pages.size(); ++steps) {
    auto it = pages.find(id);
    if (it == pages.end()) return std::unexpected(StorageError::page_out_of_bounds(id));
    const page::PageBody& body = *it->second;
    const auto type = page::page_type(body);
    if (type == static_cast<std::uint16_t>(PageType::Branch)) {
      auto index = page::branch_search(body, key);
      if (!index) return std::unexpected(index.error());
      auto child = page::child_at(body, *index);
      if (!child) return std::unexpected(child.error());
      id = *child;
      continue;
    }
    if (type != static_cast<std::uint16_t>(PageType::Leaf)) {
      return std::unexpected(StorageError::invalid_page_type(type, id));
    }
    auto found = page::leaf_search(body, key);
    if (!found) return std::unexpected(found.error());
    if (!found->found) return std::nullopt;
    auto cell = page::leaf_read_cell(body, found->index);
    if (!cell) return std::unexpected(cell.error());
    // Copies the cell's bytes, so the result stays good when the page changes or leaves the map.
    // For an overflow cell these bytes are the reference to the chain, not the value it holds.
    return MapValue{cell->val_type, {cell->value.begin(), cell->value.end()}};
  }
  return std::unexpected(StorageError::database_corrupted());
}

// A depth-first walk with its own stack, so a deep or damaged tree cannot exhaust the call stack.
// Overflow chains are not followed.
StorageResult<void> load_tree_pages(WriteTxn& txn, std::uint32_t root) {
  std::vector<std::uint32_t> stack{root};
  std::unordered_set<std::uint32_t> seen;
  while (!stack.empty()) {
    if (txn.cancelled()) return std::unexpected(StorageError::interrupted());
    const std::uint32_t id = stack.back();
    stack.pop_back();
    // In a sound tree each page has one parent. Meeting an id twice means a cycle or a shared
    // child, and stopping here also guarantees that the walk ends.
    if (!seen.insert(id).second) return std::unexpected(StorageError::database_corrupted());
    StorageResult<void> status;
    const page::PageBody* body = loaded(txn, id, status);
    if (!body) return status;
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(PageType::Leaf)) continue;
    if (type != static_cast<std::uint16_t>(PageType::Branch)) {
      return std::unexpected(StorageError::invalid_page_type(type, id));
    }
    const std::uint32_t right = page::right_child(*body);
    if (right != kNoPage) stack.push_back(right);
    // Children are pushed from right to left so that they are popped from left to right. With
    // cells 0, 1, 2 and a right child R, the pushes are R, 2, 1, 0 and child 0 is visited first.
    // The test before the decrement also keeps the unsigned index right for a branch with no
    // cells.
    for (std::uint16_t i = page::cell_count(*body); i-- > 0;) {
      auto cell = page::branch_cell_at(*body, i);
      if (!cell) return std::unexpected(cell.error());
      stack.push_back(cell->child);
    }
  }
  return {};
}

// Does nothing once the catalog is set, so every function that needs it can call this first. For a
// committed catalog it walks the tree twice, first down the left edge for the depth and then over
// all pages for the entry count.
StorageResult<void> ensure_catalog_root(WriteTxn& txn) {
  if (txn.catalog) return {};
  const std::uint32_t root = txn.base_commit->catalog_root;
  if (root == kNoPage) {
    auto leaf = new_empty_leaf(txn);
    if (!leaf) return std::unexpected(leaf.error());
    txn.catalog = fresh_table(*leaf);
    // The new leaf exists only in this transaction, so the catalog counts as changed even before a
    // table is added. The path for a committed catalog leaves the flag alone.
    txn.catalog_changed = true;
    return {};
  }
  TxnTreeContext ctx(txn);
  if (auto leaf = buffer::find_leaf(ctx, root, {}); !leaf) return std::unexpected(leaf.error());

  // Depth of the left-most path, with Brent's cycle guard.
  std::uint16_t depth = 1;
  std::uint32_t id = root;
  std::uint32_t saved = root;
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  for (;;) {
    if (auto live = entry_check(txn); !live) return live;
    StorageResult<void> status;
    const page::PageBody* body = loaded(txn, id, status);
    if (!body) return status;
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(PageType::Leaf)) break;
    if (type != static_cast<std::uint16_t>(PageType::Branch)) {
      return std::unexpected(StorageError::invalid_page_type(type, id));
    }
    // Depth is 16 bits wide. Without this stop the increment would wrap to 0 on a path longer than
    // 65535 levels.
    if (depth == UINT16_MAX) return std::unexpected(StorageError::database_corrupted());
    ++depth;
    auto child = page::child_at(*body, 0);
    if (!child) return std::unexpected(child.error());
    // `saved` is a page seen earlier on this path, so coming back to it proves a loop. It moves
    // forward after 1, 2, 4, 8 steps and so on, which in the end puts it inside any loop with a
    // gap long enough to go all the way round. A root that names itself as its first child is
    // caught in the first round.
    if (*child == saved) return std::unexpected(StorageError::database_corrupted());
    id = *child;
    if (++steps == power) {
      saved = id;
      power = power > UINT64_MAX / 2 ? UINT64_MAX : power * 2;
      steps = 0;
    }
  }

  // The exact entry count: every page of the catalog comes into the map.
  std::uint64_t entries = 0;
  std::vector<std::uint32_t> stack{root};
  std::unordered_set<std::uint32_t> seen;
  while (!stack.empty()) {
    if (auto live = entry_check(txn); !live) return live;
    const std::uint32_t v = stack.back();
    stack.pop_back();
    if (!seen.insert(v).second) return std::unexpected(StorageError::database_corrupted());
    StorageResult<void> status;
    const page::PageBody* body = loaded(txn, v, status);
    if (!body) return status;
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(PageType::Leaf)) {
      entries += page::cell_count(*body);
      continue;
    }
    if (type != static_cast<std::uint16_t>(PageType::Branch)) {
      return std::unexpected(StorageError::invalid_page_type(type, v));
    }
    for (std::uint16_t i = 0; i < page::cell_count(*body); ++i) {
      auto cell = page::branch_cell_at(*body, i);
      if (!cell) return std::unexpected(cell.error());
      stack.push_back(cell->child);
    }
    if (page::right_child(*body) != kNoPage) stack.push_back(page::right_child(*body));
  }
  OpenTable catalog = fresh_table(root);
  catalog.depth = depth;
  catalog.entry_count = entries;
  // Set last, after both walks have succeeded. If one of them fails, `txn.catalog` is still empty
  // and the next call starts again instead of using a half-measured record.
  txn.catalog = std::move(catalog);
  return {};
}

// The pointer leads into `open_tables`. drop_table erases the entry it points at and clear_table
// overwrites it, so it should not be kept across those calls.
StorageResult<OpenTable*> open_table_record(WriteTxn& txn, std::string_view name) {
  // Every operation on a table comes through here, so none sees it without the writes
  // held back for it.
  if (auto held = write_held(txn, name); !held) return std::unexpected(held.error());
  if (auto it = txn.open_tables.find(name); it != txn.open_tables.end()) return &it->second;
  const std::string key(name);
  if (auto r = ensure_catalog_root(txn); !r) return std::unexpected(r.error());
  auto record = catalog_lookup(txn, name);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(StorageError::table_not_found(table_name_text(name)));
  if (auto c = check_named_table_collision(*txn.manager, name, txn.cancel.get()); !c) {
    return std::unexpected(c.error());
  }
  OpenTable table = fresh_table((*record)->root_page);
  table.depth = (*record)->root_depth;
  table.entry_count = (*record)->entry_count;
  const auto& listed = txn.base_commit->tables;
  // Where the commit's list knows the table, its root and depth win over the catalog record, and
  // the two are taken together because a depth fits only its own root. With a record of root 40,
  // depth 2 and a list entry of root 57, depth 3, the table opens at 57 with depth 3. The entry
  // count is looked up separately.
  if (auto root = named_table_root(listed, name)) {
    table.root = root->root_page;
    table.depth = root->root_depth;
  }
  if (auto count = named_table_entry_count(listed, name)) table.entry_count = *count;
  // Keeps the root and depth the table had when opened, apart from the working record that later
  // operations change. A table made by create_table gets no such entry.
  txn.opened_roots[key] = {table.root, table.depth};
  auto [it, inserted] = txn.open_tables.emplace(key, std::move(table));
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  return &it->second;
}

StorageResult<void> open_table(WriteTxn& txn, std::string_view name) {
  auto record = open_table_record(txn, name);
  if (!record) return std::unexpected(record.error());
  return {};
}

// Looks in two places, because a table created in this transaction is in `open_tables` but not yet
// in the catalog, while a table not yet opened is in the catalog alone. `excluded` is the old name
// in a rename: it is about to go, so its hash must not block the new name.
StorageResult<void> check_name_hash_collision(WriteTxn& txn, std::string_view name,
                                              std::optional<std::string_view> excluded) {
  const std::uint32_t hash = table_name_hash(name);
  for (const auto& [other, table] : txn.open_tables) {
    if (auto live = entry_check(txn); !live) return live;
    if (other == name || (excluded && other == *excluded)) continue;
    if (table_name_hash(other) == hash) return std::unexpected(collision(name, other, hash));
  }
  if (auto r = ensure_catalog_root(txn); !r) return r;
  // The cursor below reads from the page map alone, and `pages.at` throws on a missing page. The
  // catalog was in the map once, but spill_pages may have dropped leaves of it since.
  if (auto r = load_tree_pages(txn, txn.catalog->root); !r) return r;
  buffer::PageMapSource source(txn.pages);
  auto cursor = buffer::cursor_seek_first(source, txn.catalog->root, txn.catalog->depth);
  if (!cursor) return std::unexpected(cursor.error());
  while (cursor->valid) {
    if (auto live = entry_check(txn); !live) return live;
    auto cell = page::leaf_read_cell(*txn.pages.at(cursor->leaf), cursor->index);
    if (!cell) return std::unexpected(cell.error());
    const std::string_view other = as_name(cell->key);
    // A cell marked Absent is no table, so its name does not take up a hash.
    if (cell->val_type != page::ValType::Absent && other != name &&
        !(excluded && other == *excluded) && table_name_hash(other) == hash) {
      return std::unexpected(collision(name, other, hash));
    }
    auto more = buffer::cursor_advance(*cursor, source);
    if (!more) return std::unexpected(more.error());
  }
  return {};
}

StorageResult<void> create_table(WriteTxn& txn, std::string_view name) {
  if (auto live = entry_check(txn); !live) return live;
  txn.verified_keys.clear();
  if (auto r = ensure_catalog_root(txn); !r) return r;
  const std::string key(name);
  // Asked before the catalog, which has no record yet for a table created earlier in this
  // transaction.
  if (txn.open_tables.contains(key)) {
    return std::unexpected(StorageError::table_already_exists(table_name_text(name)));
  }
  auto record = catalog_lookup(txn, name);
  if (!record) return std::unexpected(record.error());
  if (*record) return std::unexpected(StorageError::table_already_exists(table_name_text(name)));
  // Comes before the allocation, so a refused name costs no page.
  if (auto c = check_name_hash_collision(txn, name, std::nullopt); !c) return c;
  auto leaf = new_empty_leaf(txn);
  if (!leaf) return std::unexpected(leaf.error());
  // The new table lives in `open_tables` alone for now. No catalog cell is written here; the flag
  // below marks that one is due.
  txn.open_tables.insert_or_assign(key, fresh_table(*leaf));
  txn.catalog_changed = true;
  ++txn.change_count;
  return closing_check(txn);
}

StorageResult<std::optional<std::pair<std::uint32_t, std::uint64_t>>> ensure_table(
    WriteTxn& txn, std::string_view name) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  auto record = open_table_record(txn, name);
  if (!record) {
    // A missing table is an answer here, not a failure. Any other error still goes to the caller.
    if (record.error().kind() == StorageErrorKind::TableNotFound) return std::nullopt;
    return std::unexpected(record.error());
  }
  const std::uint32_t root = (*record)->root;
  // The root has to be in the map before `pages.at` reads its txn_id below.
  if (auto r = txn_fetch_page(txn, root); !r) {
    return std::unexpected(r.error());
  }
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  return std::pair{root, page::txn_id(*txn.pages.at(root))};
}

StorageResult<void> rename_table(WriteTxn& txn, std::string_view old_name,
                                 std::string_view new_name) {
  if (auto live = entry_check(txn); !live) return live;
  txn.verified_keys.clear();
  // Settles that the old table exists and has an entry in `open_tables`. The extract further down
  // relies on it, since setting the key of an empty node is undefined.
  if (auto r = open_table(txn, old_name); !r) return r;
  const std::string new_key(new_name);
  // Renaming a table to its own name ends here with TableAlreadyExists, because the old name was
  // opened just above.
  if (txn.open_tables.contains(new_key)) {
    return std::unexpected(StorageError::table_already_exists(table_name_text(new_name)));
  }
  if (auto r = ensure_catalog_root(txn); !r) return r;
  auto record = catalog_lookup(txn, new_name);
  if (!record) return std::unexpected(record.error());
  if (*record) {
    return std::unexpected(StorageError::table_already_exists(table_name_text(new_name)));
  }
  if (auto c = check_name_hash_collision(txn, new_name, old_name); !c) return c;
  TxnTreeContext ctx(txn);
  // Loads the path to the old key while nothing has changed yet, so a page that cannot be read
  // fails the rename cleanly.
  if (auto leaf = buffer::find_leaf(ctx, txn.catalog->root, as_bytes(old_name), txn.catalog->depth);
      !leaf) {
    return std::unexpected(leaf.error());
  }
  // The entry moves to the new key with its root, depth and count, so no table page is read or
  // copied.
  auto node = txn.open_tables.extract(std::string(old_name));
  node.key() = new_key;
  txn.open_tables.insert(std::move(node));
  if (auto d = buffer::btree_delete(*txn.catalog, ctx, as_bytes(old_name)); !d) {
    // The record already goes by the new name while the catalog may still list the old one, so the
    // transaction must not commit.
    return std::unexpected(poison(txn, d.error()));
  }
  txn.catalog_changed = true;
  ++txn.change_count;
  return closing_check(txn);
}

StorageResult<void> drop_table(WriteTxn& txn, std::string_view name) {
  if (auto live = entry_check(txn); !live) return live;
  const std::string key(name);
  txn.verified_keys.erase(key);
  auto record = open_table_record(txn, name);
  if (!record) return std::unexpected(record.error());
  if (auto r = ensure_catalog_root(txn); !r) return r;
  TxnTreeContext ctx(txn);
  // Loads the catalog path before any page of the table is freed, so a failed read leaves the
  // table whole.
  if (auto leaf = buffer::find_leaf(ctx, txn.catalog->root, as_bytes(name), txn.catalog->depth);
      !leaf) {
    return std::unexpected(leaf.error());
  }
  if (auto r = free_table_pages(txn, (*record)->root); !r) return r;
  // `record` points at this entry and dangles from here on, which is why the pages are freed
  // first, while its root can still be read.
  txn.open_tables.erase(key);
  if (auto d = buffer::btree_delete(*txn.catalog, ctx, as_bytes(name)); !d) {
    return std::unexpected(poison(txn, d.error()));
  }
  txn.catalog_changed = true;
  ++txn.change_count;
  return closing_check(txn);
}

StorageResult<std::uint64_t> clear_table(WriteTxn& txn, std::string_view name) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  txn.verified_keys.erase(std::string(name));
  auto record = open_table_record(txn, name);
  if (!record) return std::unexpected(record.error());
  // Read now, because insert_or_assign below overwrites the record that `record` points at.
  const std::uint64_t count = (*record)->entry_count;
  if (auto r = free_table_pages(txn, (*record)->root); !r) return std::unexpected(r.error());
  auto leaf = new_empty_leaf(txn);
  // The old pages are already freed but the record still names the old root, so without a new leaf
  // the transaction cannot go on.
  if (!leaf) return std::unexpected(poison(txn, leaf.error()));
  // Clearing swaps in a new root under the same name. The catalog key stays, and `catalog_changed`
  // is not touched.
  txn.open_tables.insert_or_assign(std::string(name), fresh_table(*leaf));
  ++txn.change_count;
  if (auto c = closing_check(txn); !c) return std::unexpected(c.error());
  return count;
}

StorageResult<std::uint64_t> table_entry_count(WriteTxn& txn, std::string_view name) {
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  // Opening the record first writes what was held back for this table, so the count includes it.
  auto record = open_table_record(txn, name);
  if (!record) return std::unexpected(record.error());
  const std::uint64_t count = (*record)->entry_count;
  if (auto live = entry_check(txn); !live) return std::unexpected(live.error());
  return count;
}

}  // namespace keldorn::txn
