/*
 * Puts keys into a table's tree, one at a time, as whole prepared leaves or as a batch of
 * replacements. The single-key functions look the key up in a given leaf, then change_leaf copies
 * that leaf on write and places the cell. A cell that fits leads to copy_up, or to nothing when no
 * page moved; one that doesn't goes to split_road. try_append and append_built_leaf skip the
 * descent through the cached append path, which must name the tree's last leaf. Code that moves
 * pages or splits must therefore renew, rename or drop the cached paths before it returns.
 */
#include "keldorn-buffer/btree_insert.h"

#include <algorithm>
#include <utility>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/btree_split.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-page/key_order.h"

namespace keldorn::buffer {
namespace {

using page::PageBody;
using page::ValType;

StorageResult<void> count_up(OpenTable& table) {
  // One more would wrap the count to 0, so a full counter is reported as bad data.
  if (table.entry_count == UINT64_MAX) return std::unexpected(StorageError::database_corrupted());
  ++table.entry_count;
  return {};
}

StorageResult<std::uint32_t> overflow_head_of(std::span<const std::uint8_t> value) {
  if (value.size() < 8) {
    return std::unexpected(tree_invariant_error("assertion failed: data.len() >= 8"));
  }
  // The first four bytes, little-endian, are the head page's id; the length check above keeps the
  // read inside the value.
  return base::load_le<std::uint32_t>(value.data());
}

void remap(std::optional<CachedPath>& cached,
           const std::vector<std::pair<std::uint32_t, std::uint32_t>>& moved) {
  if (!cached || moved.empty()) return;
  for (auto& step : cached->path) {
    for (const auto& [from, to] : moved) {
      if (step.page == from) {
        step.page = to;
        // Stopping at the first match renames a step at most once. With the pairs 5 to 9 and 9 to
        // 12, a step on 5 ends at 9 and is not carried on to 12.
        break;
      }
    }
  }
}

// The copy-up after a leaf change that fitted, with the upkeep of the cached paths.
StorageResult<void> copy_up(OpenTable& table, TreeContext& ctx, TreePath path, std::uint32_t leaf) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;
  bool all_right_most = true;
  std::uint32_t child = leaf;
  for (std::size_t i = path.size(); i-- > 0;) {
    auto set = cow_set_child(ctx, path[i].page, path[i].child_index, child);
    if (!set) return std::unexpected(set.error());
    // Only parents that really got a new id are listed; an owned parent keeps its id and needs no
    // renaming in the cached paths.
    if (set->parent != path[i].page) moved.emplace_back(path[i].page, set->parent);
    all_right_most = all_right_most && set->right_most;
    path[i].page = set->parent;
    child = set->parent;
  }
  table.root = child;
  // Each step went through the right child, or the path is empty because the leaf is the root.
  // Either way this is the tree's last leaf, so its path is worth keeping for appends.
  if (all_right_most) {
    table.delete_path.reset();
    table.append_path = CachedPath{std::move(path), leaf};
  } else {
    // The leaf is not the last one, so the cached paths stay but their steps must follow the
    // ancestors that were just copied.
    remap(table.append_path, moved);
    remap(table.delete_path, moved);
  }
  return {};
}

StorageResult<bool> path_is_right_most(const PageMap& pages, const TreePath& path) {
  for (const auto& step : path) {
    const PageBody* body = map_page(pages, step.page);
    if (body == nullptr) return std::unexpected(tree_invariant_error("path page missing"));
    // An index equal to the cell count names the right child. One step through a cell is enough to
    // rule the path out, and an empty path counts as right-most.
    if (step.child_index != page::cell_count(*body)) return false;
  }
  return true;
}

// The split road for a cell that did not fit into `leaf` (owned by the transaction).
StorageResult<void> split_road(OpenTable& table, TreeContext& ctx, TreePath path,
                               std::uint32_t leaf, std::span<const std::uint8_t> key,
                               ValType val_type, std::span<const std::uint8_t> value, bool at_end) {
  // A split adds a page and can shift child indexes in the parents, so the cached paths cannot
  // simply be renamed as in copy_up.
  table.append_path.reset();
  table.delete_path.reset();
  // Lying past the end of this leaf is not enough: the leaf must also be the last of the tree,
  // since a later leaf could hold greater keys. The path is checked before the split, while its
  // indexes still describe the tree.
  bool track = at_end;
  if (track) {
    auto right_most = path_is_right_most(ctx.pages(), path);
    if (!right_most) return std::unexpected(right_most.error());
    track = *right_most;
  }
  const bool left_most =
      std::ranges::all_of(path, [](const PathEntry& e) { return e.child_index == 0; });
  auto split = split_leaf(ctx, leaf, key, val_type, value, track, left_most);
  if (!split) return std::unexpected(split.error());
  auto root = propagate_split(ctx, path, leaf, split->separator, split->right, table.depth, track);
  if (!root) return std::unexpected(root.error());
  table.root = *root;
  // With tracking on, the path that propagate_split worked on is kept for the right half, where
  // the next append goes.
  if (track) table.append_path = CachedPath{std::move(path), split->right};
  return {};
}

struct Located {
  bool found = false;
  // The key's slot when found, else the slot where it belongs in key order.
  std::uint16_t index = 0;
  ValType val_type = ValType::Inline;
  std::span<const std::uint8_t> value;  // a view into the leaf, when found
  // True only for a key that is absent and belongs past the last cell, such as slot 4 in a leaf of
  // 4 cells.
  bool at_end = false;
};

StorageResult<Located> locate(const PageBody& leaf, std::uint32_t leaf_id,
                              std::span<const std::uint8_t> key,
                              const std::optional<LookupHint>& hint) {
  const std::uint16_t count = page::cell_count(leaf);
  // The hint is only a guess. It counts when it names this leaf, its slot exists and the key
  // stored there is equal; one comparison then replaces the search, and in any other case the
  // search below decides.
  if (hint && hint->leaf == leaf_id && hint->slot < count) {
    auto cell = page::leaf_read_cell(leaf, hint->slot);
    if (!cell) return std::unexpected(cell.error());
    if (std::is_eq(page::compare_keys(cell->key, key))) {
      return Located{true, hint->slot, cell->val_type, cell->value, false};
    }
  }
  auto found = page::leaf_search(leaf, key);
  if (!found) return std::unexpected(found.error());
  if (!found->found)
    return Located{false, found->index, ValType::Inline, {}, found->index == count};
  auto cell = page::leaf_read_cell(leaf, found->index);
  if (!cell) return std::unexpected(cell.error());
  return Located{true, found->index, cell->val_type, cell->value, false};
}

// How the cell goes in: Ordered adds an absent key at the slot locate found, Update replaces the
// cell at that slot, and Put passes no slot and leaves the place to leaf_put.
enum class Placement { Ordered, Update, Put };

// Copies the leaf on write, places the cell, then copies up or splits; counts a new
// key when `is_new`.
StorageResult<void> change_leaf(OpenTable& table, TreeContext& ctx, TreePath path,
                                std::uint32_t leaf, const Located& where, Placement placement,
                                std::span<const std::uint8_t> key, ValType val_type,
                                std::span<const std::uint8_t> value, bool is_new) {
  // A copy holds the same cells in the same slots, so the index found in the old image is valid in
  // the new one.
  auto writable = cow_page(ctx, leaf);
  if (!writable) return std::unexpected(writable.error());
  auto body = mutable_page(ctx.pages(), *writable);
  if (!body) return std::unexpected(body.error());
  StorageResult<bool> fitted = false;
  bool at_end = where.at_end;
  switch (placement) {
    case Placement::Ordered:
      fitted = page::insert_ordered_at(**body, where.index, key, val_type, value);
      break;
    case Placement::Update:
      fitted = page::update_cell(**body, where.index, key, val_type, value);
      break;
    case Placement::Put:
      fitted = page::leaf_put(**body, key, val_type, value);
      at_end = false;
      break;
  }
  if (!fitted) return std::unexpected(fitted.error());
  // A leaf the transaction already owned has its owned ancestors pointing at it (they
  // were copied up when it was), so a change that fitted moves no page and the cached
  // paths stay true. The copy-up still runs for a key put at the end of a leaf while
  // there is no append path, to find one.
  const bool moved_nothing = *writable == leaf && (table.append_path.has_value() || !at_end);
  // The lack of room is tested first, so a full leaf is split even when the transaction owned it.
  // After a fit, an owned leaf 7 usually needs nothing more, while a leaf copied from 7 to 12
  // needs its parents pointed at 12.
  StorageResult<void> changed =
      !*fitted ? split_road(table, ctx, std::move(path), *writable, key, val_type, value, at_end)
      : moved_nothing ? StorageResult<void>{}
                      : copy_up(table, ctx, std::move(path), *writable);
  if (!changed) return changed;
  // The count goes up last, after the tree change has succeeded, so a failed change is not
  // counted.
  return is_new ? count_up(table) : StorageResult<void>{};
}

// The shared body of insert_or_get and btree_insert: the stored live entry, or none
// after inserting.
StorageResult<std::optional<StoredValue>> insert_if_absent(
    OpenTable& table, TreeContext& ctx, std::span<const std::uint8_t> key, ValType val_type,
    std::span<const std::uint8_t> value, TreePath path, std::uint32_t leaf, bool want_value) {
  const PageBody* body = map_page(ctx.pages(), leaf);
  if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(leaf));
  auto where = locate(*body, leaf, key, std::nullopt);
  if (!where) return std::unexpected(where.error());
  // A cell of type Absent counts as no entry: the key is in the leaf, but the insert goes ahead.
  if (where->found && where->val_type != ValType::Absent) {
    StoredValue stored{where->val_type, {}};
    // The found value is a view into the leaf, so it is copied for the caller. btree_insert only
    // asks whether an entry exists and skips that copy.
    if (want_value) stored.value.assign(where->value.begin(), where->value.end());
    return stored;
  }
  // A key found at this point has an Absent cell, which Put replaces; the call below still counts
  // it as a new entry.
  const Placement placement = where->found ? Placement::Put : Placement::Ordered;
  if (auto r = change_leaf(table, ctx, std::move(path), leaf, *where, placement, key, val_type,
                           value, true);
      !r) {
    return std::unexpected(r.error());
  }
  return std::nullopt;
}

}  // namespace

// Adds a key greater than the whole table's last one without a descent. NotApplicable means that
// nothing was inserted and the caller has to take the ordinary way. The cached path survives that
// answer unless its page is gone or is no leaf.
StorageResult<AppendResult> try_append(OpenTable& table, TreeContext& ctx,
                                       std::span<const std::uint8_t> key, ValType val_type,
                                       std::span<const std::uint8_t> value) {
  if (!table.append_path) return AppendResult::NotApplicable;
  PageMap& pages = ctx.pages();
  const std::uint32_t leaf = table.append_path->leaf;
  const PageBody* body = map_page(pages, leaf);
  if (body == nullptr ||
      page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Leaf)) {
    table.append_path.reset();
    return AppendResult::NotApplicable;
  }
  const std::uint16_t count = page::cell_count(*body);
  if (count == 0) return AppendResult::NotApplicable;
  auto last = page::leaf_read_cell(*body, count - 1);
  if (!last) return std::unexpected(last.error());
  // The key must be strictly greater. After a last key of 40, 50 is appended, while 40 itself or
  // 30 is left to the ordinary insert, which can deal with a key already stored.
  if (!std::is_gt(page::compare_keys(key, last->key))) return AppendResult::NotApplicable;

  // The path is taken out of the table before the first change, so that an error on the way leaves
  // no append path with outdated ids behind.
  CachedPath taken = std::move(*table.append_path);
  table.append_path.reset();
  std::uint32_t writable = leaf;
  if (page::txn_id(*body) != ctx.page_stamp()) {
    auto copied = cow_page(ctx, leaf);
    if (!copied) return std::unexpected(copied.error());
    writable = *copied;
  }
  auto target = mutable_page(pages, writable);
  if (!target) return std::unexpected(target.error());
  auto fitted = page::insert_cell_at(**target, page::cell_count(**target), key, val_type, value);
  if (!fitted) return std::unexpected(fitted.error());
  if (*fitted) {
    // Only a leaf that got a new id needs its ancestors rewritten. One already owned is already
    // pointed at by them.
    if (writable != leaf) {
      auto root = propagate_path(ctx, taken.path, taken.path.size(), writable);
      if (!root) return std::unexpected(root.error());
      table.root = *root;
    }
    if (auto r = count_up(table); !r) return std::unexpected(r.error());
    table.delete_path.reset();
    table.append_path = CachedPath{std::move(taken.path), writable};
    return AppendResult::Appended;
  }
  // The last leaf is full, so it is split with tracking on. The left half is passed on as
  // `writable`, not `leaf`, because the copy above may have changed its id.
  auto split = split_leaf(ctx, writable, key, val_type, value, true);
  if (!split) return std::unexpected(split.error());
  auto root =
      propagate_split(ctx, taken.path, writable, split->separator, split->right, table.depth, true);
  if (!root) return std::unexpected(root.error());
  table.root = *root;
  table.delete_path.reset();
  // The right half now holds the greatest keys and becomes the leaf for the next append.
  table.append_path = CachedPath{std::move(taken.path), split->right};
  if (auto r = count_up(table); !r) return std::unexpected(r.error());
  return AppendResult::Appended;
}

StorageResult<UpsertOutcome> btree_upsert(OpenTable& table, TreeContext& ctx,
                                          std::span<const std::uint8_t> key, ValType val_type,
                                          std::span<const std::uint8_t> value, TreePath path,
                                          std::uint32_t leaf, std::optional<LookupHint> hint) {
  const PageBody* body = map_page(ctx.pages(), leaf);
  if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(leaf));
  auto where = locate(*body, leaf, key, hint);
  if (!where) return std::unexpected(where.error());
  UpsertOutcome outcome{.inserted = !where->found};
  // The old chain's head is read before change_leaf overwrites the cell that holds it. The chain
  // is only reported here, not released.
  if (where->found && where->val_type == ValType::Overflow) {
    auto head = overflow_head_of(where->value);
    if (!head) return std::unexpected(head.error());
    outcome.old_overflow = true;
    outcome.old_overflow_head = *head;
  }
  const Placement placement = where->found ? Placement::Update : Placement::Ordered;
  if (auto r = change_leaf(table, ctx, std::move(path), leaf, *where, placement, key, val_type,
                           value, outcome.inserted);
      !r) {
    return std::unexpected(r.error());
  }
  return outcome;
}

StorageResult<std::optional<StoredValue>> insert_or_get(OpenTable& table, TreeContext& ctx,
                                                        std::span<const std::uint8_t> key,
                                                        ValType val_type,
                                                        std::span<const std::uint8_t> value,
                                                        TreePath path, std::uint32_t leaf) {
  return insert_if_absent(table, ctx, key, val_type, value, std::move(path), leaf, true);
}

StorageResult<bool> btree_insert(OpenTable& table, TreeContext& ctx,
                                 std::span<const std::uint8_t> key, ValType val_type,
                                 std::span<const std::uint8_t> value, TreePath path,
                                 std::uint32_t leaf) {
  auto stored = insert_if_absent(table, ctx, key, val_type, value, std::move(path), leaf, false);
  if (!stored) return std::unexpected(stored.error());
  // No stored entry coming back means that the key was inserted.
  return !stored->has_value();
}

// Inserts into a leaf the transaction already owns, with no path needed because no page changes
// its id. An empty answer means that the key was not placed: the page is missing, not owned or no
// leaf, the key is stored already, there is no room, or the append path still has to be found. The
// caller then needs the ordinary insert. Otherwise the answer is the slot used, from which the
// next hint can be formed.
StorageResult<std::optional<std::uint16_t>> insert_into_owned_leaf(
    OpenTable& table, TreeContext& ctx, std::uint32_t leaf, bool right_most, std::size_t hint,
    std::span<const std::uint8_t> key, ValType val_type, std::span<const std::uint8_t> value) {
  // One lookup serves the checks and the write: nothing below changes the map before
  // the write.
  PageMap& pages = ctx.pages();
  const auto entry = pages.find(leaf);
  if (entry == pages.end() || !entry->second) return std::nullopt;
  const PageBody* body = entry->second.get();
  if (page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Leaf) ||
      page::txn_id(*body) != ctx.page_stamp()) {
    return std::nullopt;
  }
  const std::uint16_t count = page::cell_count(*body);
  // The slot after the last key placed is where the next of an ascending run goes while
  // the run stays between two stored keys: two comparisons instead of a search.
  bool at_hint = hint <= count;
  // With keys 10, 20, 30, 50 and hint 3, key 40 lies between slot 2 (30) and slot 3 (50) and goes
  // to slot 3, while key 60 fails the second test and is searched for. Hint 0 has no left
  // neighbour and a hint equal to the count has no right one, so that side is skipped.
  if (at_hint && hint > 0) {
    auto left = page::leaf_read_cell(*body, hint - 1);
    if (!left) return std::unexpected(left.error());
    at_hint = std::is_lt(page::compare_keys(left->key, key));
  }
  if (at_hint && hint < count) {
    auto right = page::leaf_read_cell(*body, hint);
    if (!right) return std::unexpected(right.error());
    at_hint = std::is_lt(page::compare_keys(key, right->key));
  }
  std::size_t slot = hint;
  // Both tests are strict, so a key equal to a neighbour also lands here, where the search finds
  // it and the insert is declined.
  if (!at_hint) {
    auto found = page::leaf_search(*body, key);
    if (!found) return std::unexpected(found.error());
    if (found->found) return std::nullopt;
    slot = found->index;
  }
  // Only the last leaf's end can give the table its append path, which the ordinary
  // insert's copy-up looks for; any other leaf takes a key at its end as anywhere else.
  if (slot == count && right_most && !table.append_path) return std::nullopt;
  // mutable_body may replace this entry's handle with a private copy, so `body` must not be read
  // from here on.
  auto fitted = page::insert_cell_at(mutable_body(entry->second), slot, key, val_type, value);
  if (!fitted) return std::unexpected(fitted.error());
  if (!*fitted) return std::nullopt;
  // The leaf was the transaction's already, so its owned ancestors point at it and the
  // cached paths stay true, as change_leaf finds for a change that fitted.
  if (auto r = count_up(table); !r) return std::unexpected(r.error());
  // The slot is at most the earlier cell count, a 16-bit number, so the cast loses nothing.
  return static_cast<std::uint16_t>(slot);
}

// Hangs a leaf filled beforehand onto the end of the tree. Only its first key is compared with the
// tree, so its cells must already be in key order. Each NotApplicable return comes before `place`,
// so the caller then still holds the image; after `place` the map owns it and `image` is empty.
StorageResult<AppendResult> append_built_leaf(OpenTable& table, TreeContext& ctx,
                                              std::shared_ptr<PageBody>& image) {
  const std::uint16_t cells = page::cell_count(*image);
  if (cells == 0 || page::page_type(*image) != static_cast<std::uint16_t>(page::PageType::Leaf)) {
    return std::unexpected(tree_invariant_error("a built leaf holds no cells"));
  }
  auto first = page::leaf_read_cell(*image, 0);
  if (!first) return std::unexpected(first.error());
  // Written as a subtraction so that the test itself cannot overflow, and made before any change
  // so that a refusal leaves the table as it was.
  if (table.entry_count > UINT64_MAX - cells) {
    return std::unexpected(StorageError::database_corrupted());
  }
  PageMap& pages = ctx.pages();
  const std::uint64_t stamp = ctx.page_stamp();
  auto place = [&](std::uint32_t id) {
    page::set_page_id(*image, id);
    page::set_txn_id(*image, stamp);
    pages.insert_or_assign(id, std::move(image));
  };
  const PageBody* root = map_page(pages, table.root);
  // An empty table whose root is a single owned leaf: the image takes over the root's id, so no
  // page is allocated and no parent is needed.
  if (table.entry_count == 0 && table.depth == 1 && root != nullptr &&
      page::page_type(*root) == static_cast<std::uint16_t>(page::PageType::Leaf) &&
      page::txn_id(*root) == stamp && page::cell_count(*root) == 0) {
    place(table.root);
    table.entry_count = cells;
    table.delete_path.reset();
    table.lookup_hint = {};
    // The path is empty because the root itself is the last leaf.
    table.append_path = CachedPath{{}, table.root};
    return AppendResult::Appended;
  }
  if (!table.append_path) return AppendResult::NotApplicable;
  const std::uint32_t leaf = table.append_path->leaf;
  const PageBody* body = map_page(pages, leaf);
  // The last leaf must already be owned: one with an older stamp is declined here, whereas
  // try_append would copy it.
  if (body == nullptr ||
      page::page_type(*body) != static_cast<std::uint16_t>(page::PageType::Leaf) ||
      page::txn_id(*body) != stamp || page::cell_count(*body) == 0) {
    return AppendResult::NotApplicable;
  }
  auto last = page::leaf_read_cell(*body, page::cell_count(*body) - 1);
  if (!last) return std::unexpected(last.error());
  // Equal keys are declined as well, since the same key would then stand in two leaves.
  if (!std::is_lt(page::compare_keys(last->key, first->key))) return AppendResult::NotApplicable;
  // The id is obtained before the cached paths are dropped, so running out of ids leaves them in
  // place.
  auto id = ctx.allocate_page();
  if (!id) return std::unexpected(id.error());
  CachedPath taken = std::move(*table.append_path);
  table.append_path.reset();
  table.delete_path.reset();
  table.lookup_hint = {};
  // The separator views the image, which the map keeps alive from here on.
  const std::span<const std::uint8_t> separator = first->key;
  place(*id);
  // The join is treated as a split that already happened. If leaf 5 ends with key 40 and the
  // image, stored as page 9, starts with 50, then 50 separates 5 from 9 in the parent.
  auto grown = propagate_split(ctx, taken.path, leaf, separator, *id, table.depth, true);
  if (!grown) return std::unexpected(grown.error());
  table.root = *grown;
  table.append_path = CachedPath{std::move(taken.path), *id};
  table.entry_count += cells;
  return AppendResult::Appended;
}

// Replaces the values of keys already stored and answers how many it replaced. The entries must be
// in ascending key order without repeats, because within a leaf the slot only moves forward. Keys
// not found are reported by their index in `missing`, and the heads of replaced overflow chains in
// `overflow_heads`. The entry count stays as it is, since no key is added.
StorageResult<std::uint64_t> replace_batch(OpenTable& table, TreeContext& ctx,
                                           std::span<const BatchEntry> entries,
                                           std::vector<std::uint32_t>& overflow_heads,
                                           std::vector<std::size_t>& missing) {
  if (entries.empty()) return 0;
  table.append_path.reset();
  table.delete_path.reset();
  PageMap& pages = ctx.pages();
  TreePath path;
  std::uint32_t leaf = 0;
  auto descend = [&](std::span<const std::uint8_t> key) -> StorageResult<void> {
    // Finds the leaf for a key and makes it writable. It sets `path` and `leaf` together, since a
    // later split needs the path that belongs to this very leaf.
    auto found = find_leaf_path_into(pages, table.root, key, path, table.depth);
    if (!found) return std::unexpected(found.error());
    auto writable = cow_page(ctx, *found);
    if (!writable) return std::unexpected(writable.error());
    leaf = *writable;
    if (leaf != *found) {
      auto root = propagate_path(ctx, path, path.size(), leaf);
      if (!root) return std::unexpected(root.error());
      // The root must be stored at once, because the next descent starts from it.
      table.root = *root;
    }
    return {};
  };
  // The loop reads `leaf` at its start, so it needs a valid one before the first entry.
  if (auto r = descend(entries[0].key); !r) return std::unexpected(r.error());

  std::uint64_t replaced = 0;
  std::size_t slot = 0;
  bool descend_again = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries replaced before a cancellation stay changed in the map; nothing is rolled back here.
    if (ctx.cancelled()) return std::unexpected(StorageError::interrupted());
    const BatchEntry& entry = entries[i];
    const PageBody* body = map_page(pages, leaf);
    if (body == nullptr) return std::unexpected(tree_invariant_error("batch leaf missing"));
    // A leaf without cells has no last key to compare with, so it also calls for a new descent.
    bool again = descend_again || page::cell_count(*body) == 0;
    if (!again) {
      auto last = page::leaf_read_cell(*body, page::cell_count(*body) - 1);
      if (!last) return std::unexpected(last.error());
      // A leaf with keys 10, 20, 30 still serves entry 25, but 35 may live in a later leaf and
      // needs a descent.
      again = std::is_gt(page::compare_keys(entry.key, last->key));
    }
    if (again) {
      if (auto r = descend(entry.key); !r) return std::unexpected(r.error());
      slot = 0;
      // The descent may have switched to another leaf or copied this one, so the earlier pointer
      // no longer serves.
      body = map_page(pages, leaf);
    }
    const std::uint16_t count = page::cell_count(*body);
    std::span<const std::uint8_t> stored_value;
    ValType stored_type = ValType::Inline;
    bool equal = false;
    // Leaf and entries are walked side by side. With cells 10, 20, 30, entry 20 stops at slot 1
    // and entry 30 then starts at slot 2. On a greater key the slot stays put, since that cell may
    // match the next entry.
    while (slot < count) {
      auto cell = page::leaf_read_cell(*body, slot);
      if (!cell) return std::unexpected(cell.error());
      const auto order = page::compare_keys(cell->key, entry.key);
      if (std::is_lt(order)) {
        ++slot;
        continue;
      }
      equal = std::is_eq(order);
      stored_type = cell->val_type;
      stored_value = cell->value;
      break;
    }
    if (!equal) {
      missing.push_back(i);
      descend_again = false;
      continue;
    }
    // The head is read now because `stored_value` views the leaf, which update_cell is about to
    // change.
    if (stored_type == ValType::Overflow) {
      auto head = overflow_head_of(stored_value);
      if (!head) return std::unexpected(head.error());
      overflow_heads.push_back(*head);
    }
    const std::size_t j = slot;
    slot = j + 1;
    auto target = mutable_page(pages, leaf);
    if (!target) return std::unexpected(target.error());
    auto fitted = page::update_cell(**target, j, entry.key, entry.val_type, entry.value);
    if (!fitted) return std::unexpected(fitted.error());
    // The new value does not fit, so the split places the entry instead. Tracking is off, as this
    // is no append.
    if (!*fitted) {
      auto split = split_leaf(ctx, leaf, entry.key, entry.val_type, entry.value, false);
      if (!split) return std::unexpected(split.error());
      // The depth is worked out in a local copy, so the table's depth and root change together and
      // only once the split has been carried up.
      std::uint16_t depth = table.depth;
      auto root = propagate_split(ctx, path, leaf, split->separator, split->right, depth, false);
      if (!root) return std::unexpected(root.error());
      table.depth = depth;
      table.root = *root;
      // After the split the next key may belong to either half, and the path and slot may no
      // longer match, so the next entry starts with a new descent.
      descend_again = true;
    } else {
      descend_again = false;
    }
    ++replaced;
  }
  return replaced;
}

}  // namespace keldorn::buffer
