/*
 * Removes one key and repairs the path above it. btree_delete finds the leaf and hands it to
 * btree_delete_at, which copies the leaf on write and drops the cell. If cells remain, or the leaf
 * is the root, the new ids are carried up; otherwise the leaf is released and
 * remove_child_from_parent takes over. The root, the depth and the entry count in the table are
 * updated along the way, and the delete path is cached again only when the leaf survives.
 */
#include "keldorn-buffer/btree_delete.h"

#include <algorithm>

#include "keldorn-base/bytes.h"
#include "keldorn-buffer/btree_cow.h"
#include "keldorn-buffer/cursor.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {
namespace {

StorageResult<void> count_down(OpenTable& table) {
  // A key was just found and removed, so a count of 0 contradicts the tree; going on would wrap it
  // to the largest value.
  if (table.entry_count == 0) return std::unexpected(StorageError::database_corrupted());
  --table.entry_count;
  return {};
}

// Releases a page the transaction owns and that nothing points at any more.
void release_private(TreeContext& ctx, std::uint32_t page_id) {
  ctx.freed_pages().push_back(page_id);
  ctx.pages().erase(page_id);
}

}  // namespace

StorageResult<std::uint32_t> remove_child_from_parent(TreeContext& ctx, TreePath& path,
                                                      std::uint16_t& depth) {
  if (path.empty()) return std::unexpected(tree_invariant_error("no parent to remove from"));
  const std::size_t n = path.size();
  const PathEntry last = path.back();
  auto writable = cow_page(ctx, last.page);
  if (!writable) return std::unexpected(writable.error());
  auto body = mutable_page(ctx.pages(), *writable);
  if (!body) return std::unexpected(body.error());
  page::PageBody& branch = **body;
  const std::uint16_t count = page::cell_count(branch);
  if (last.child_index < count) {
    if (auto r = page::delete_cell_at(branch, last.child_index); !r) {
      return std::unexpected(r.error());
    }
  } else if (count == 0) {
    return std::unexpected(
        tree_invariant_error("cannot remove right_child from branch with 0 cells"));
  } else {
    // The right-most child goes; the last cell's child takes its place.
    auto last_cell = page::branch_cell_at(branch, count - 1);
    if (!last_cell) return std::unexpected(last_cell.error());
    // The child id is read out first, because the deletion below takes its cell away.
    const std::uint32_t promoted = last_cell->child;
    if (auto r = page::delete_cell_at(branch, count - 1); !r) return std::unexpected(r.error());
    // For example, with cells leading to A and B and right child C, removing C leaves the cell for
    // A and makes B the right child.
    page::set_right_child(branch, promoted);
  }
  path.back().page = *writable;
  if (page::cell_count(branch) > 0) return propagate_path(ctx, path, n - 1, *writable);
  // Read before the release, which erases the map entry that `branch` refers to.
  const std::uint32_t only_child = page::right_child(branch);
  release_private(ctx, *writable);
  // The grandparent's slot that led to the emptied branch now leads straight to its only child.
  if (n > 1) return propagate_path(ctx, path, n - 1, only_child);
  // The depth never drops below 1: 3 becomes 2, while 1 and 0 both give 1.
  depth = std::max<std::uint16_t>(depth > 0 ? depth - 1 : 0, 1);
  return only_child;
}

StorageResult<DeleteOutcome> btree_delete_at(OpenTable& table, TreeContext& ctx,
                                             std::span<const std::uint8_t> key, TreePath path,
                                             std::uint32_t leaf) {
  // The cached paths hold page ids and child indexes that the steps below may change, so both go
  // before the first change.
  table.append_path.reset();
  table.delete_path.reset();
  PageMap& pages = ctx.pages();
  const page::PageBody* body = map_page(pages, leaf);
  if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(leaf));
  auto found = page::leaf_search(*body, key);
  if (!found) return std::unexpected(found.error());
  // An absent key ends here, before cow_page, so no page is copied for it.
  if (!found->found) return DeleteOutcome{};
  DeleteOutcome outcome{.deleted = true};
  auto cell = page::leaf_read_cell(*body, found->index);
  if (!cell) return std::unexpected(cell.error());
  if (cell->val_type == page::ValType::Overflow) {
    if (cell->value.size() < 8) {
      return std::unexpected(tree_invariant_error("assertion failed: data.len() >= 8"));
    }
    outcome.overflow = true;
    // The value is a view into the leaf, which delete_at may rewrite in place, so the head is
    // taken out as a number beforehand.
    outcome.overflow_head = base::load_le<std::uint32_t>(cell->value.data());
  }
  auto writable = cow_page(ctx, leaf);
  if (!writable) return std::unexpected(writable.error());
  auto target = mutable_page(pages, *writable);
  if (!target) return std::unexpected(target.error());
  if (auto r = page::delete_at(**target, found->index); !r) return std::unexpected(r.error());
  // With an empty path the leaf is the root, and it stays even without cells as the empty tree.
  if (page::cell_count(**target) > 0 || path.empty()) {
    auto root = propagate_path(ctx, path, path.size(), *writable);
    if (!root) return std::unexpected(root.error());
    table.root = *root;
    if (auto r = count_down(table); !r) return std::unexpected(r.error());
    // propagate_path has rewritten the path's page ids, so it can be cached as it stands.
    table.delete_path = CachedPath{std::move(path), *writable};
    return outcome;
  }
  // If leaf 7 was copied to 12 above, cow_page has already noted 7 as freed and this adds 12.
  release_private(ctx, *writable);
  auto root = remove_child_from_parent(ctx, path, table.depth);
  if (!root) return std::unexpected(root.error());
  table.root = *root;
  if (auto r = count_down(table); !r) return std::unexpected(r.error());
  return outcome;
}

StorageResult<bool> btree_delete(OpenTable& table, TreeContext& ctx,
                                 std::span<const std::uint8_t> key) {
  auto located = find_leaf_path(ctx.pages(), table.root, table.depth, key);
  if (!located) return std::unexpected(located.error());
  auto outcome = btree_delete_at(table, ctx, key, std::move(located->path), located->leaf);
  if (!outcome) return std::unexpected(outcome.error());
  return outcome->deleted;
}

}  // namespace keldorn::buffer
