/*
 * Walks a tree from its root to a leaf, and from one leaf to the next on its right. The seeks
 * record every branch passed, with the child taken and the bounds it was entered at; moving on
 * climbs that record to the nearest branch with a later child and goes down along first children
 * from there. The cursor functions read pages through a PageSource, the find functions through a
 * page map. A cursor has to come from a seek before it is advanced, and its path and bounds must
 * stay equally long.
 */
#include "keldorn-buffer/cursor.h"

#include <algorithm>
#include <vector>

#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {
namespace {

using page::PageBody;
using page::PageType;

// Declared early because cursor_next_leaf, which wraps it in the key order check, is defined
// first.
StorageResult<bool> step_to_next_leaf(TreeCursor& cursor, PageSource& source);

// A linear scan is enough, since the path has one entry for each branch level. A hit means that a
// page is its own ancestor: with pages 5 and 9 on the path, a child pointer back to 5 is refused.
bool on_path(const TreePath& path, std::uint32_t page_id) {
  return std::any_of(path.begin(), path.end(),
                     [&](const PathEntry& e) { return e.page == page_id; });
}

std::unexpected<StorageError> wrong_type(const PageBody& body, std::uint32_t page_id) {
  return std::unexpected(StorageError::invalid_page_type(page::page_type(body), page_id));
}

// Descends from `start` along first children, appending to the cursor's path, and
// rests on the first entry of the leaf reached.
// `at` is where `start` stands.
StorageResult<bool> descend_first(TreeCursor& cursor, PageSource& source, std::uint32_t start,
                                  bool load, HeldBounds at) {
  std::uint32_t page_id = start;
  for (;;) {
    if (on_path(cursor.path, page_id)) return std::unexpected(StorageError::database_corrupted());
    // Without load, the pages must already be in the source, and a missing one ends as
    // PageOutOfBounds at the lookup below.
    if (load) {
      if (auto loaded = source.load(page_id); !loaded) return std::unexpected(loaded.error());
    }
    const PageBody* body = source.lookup(page_id);
    if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(page_id));
    if (auto placed = check_descent_page(*body, at.view()); !placed) {
      return std::unexpected(placed.error());
    }
    const auto type = page::page_type(*body);
    if (type == static_cast<std::uint16_t>(PageType::Branch)) {
      auto child = page::child_at(*body, 0);
      if (!child) return std::unexpected(child.error());
      auto below = child_bounds(*body, 0, at.view());
      if (!below) return std::unexpected(below.error());
      cursor.path.push_back({page_id, 0});
      cursor.bounds.push_back(std::move(at));
      // The views in `below` point into the branch and into the key buffers just moved to
      // cursor.bounds. Moving a vector keeps its buffer, so they still hold here, but the copy has
      // to be made before the next load, which may replace the branch.
      at = HeldBounds(*below);
      page_id = *child;
    } else if (type == static_cast<std::uint16_t>(PageType::Leaf)) {
      cursor.leaf = page_id;
      cursor.index = 0;
      // An empty leaf, such as the root of an empty tree, gives a cursor that is not valid rather
      // than an error.
      cursor.valid = page::cell_count(*body) > 0;
      return cursor.valid;
    } else {
      return wrong_type(*body, page_id);
    }
  }
}

}  // namespace

// The pointer belongs to the source and may not survive its next load, so callers copy what they
// need before loading again.
StorageResult<const PageBody*> source_page(PageSource& source, std::uint32_t page_id) {
  if (auto loaded = source.load(page_id); !loaded) return std::unexpected(loaded.error());
  const PageBody* body = source.lookup(page_id);
  if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(page_id));
  return body;
}

StorageResult<TreeCursor> cursor_seek(PageSource& source, std::uint32_t root,
                                      std::span<const std::uint8_t> key, std::uint16_t depth) {
  TreeCursor cursor;
  HeldBounds at(root_bounds(depth));
  std::uint32_t page_id = root;
  for (;;) {
    if (on_path(cursor.path, page_id)) return std::unexpected(StorageError::database_corrupted());
    auto body = source_page(source, page_id);
    if (!body) return std::unexpected(body.error());
    if (auto placed = check_descent_page(**body, at.view()); !placed) {
      return std::unexpected(placed.error());
    }
    const auto type = page::page_type(**body);
    if (type == static_cast<std::uint16_t>(PageType::Branch)) {
      // The search answers the child index together with the separators on both sides of it, so
      // the bounds below need no further cell reads.
      auto step = page::branch_search_step(**body, key);
      if (!step) return std::unexpected(step.error());
      auto child = page::child_at(**body, step->index);
      if (!child) return std::unexpected(child.error());
      // Must be worked out before `at` is moved away: a moved-from HeldBounds keeps its has_lower_
      // and has_upper_ flags but loses the keys.
      const auto below = child_bounds(*step, at.view());
      cursor.path.push_back({page_id, step->index});
      cursor.bounds.push_back(std::move(at));
      at = HeldBounds(below);
      page_id = *child;
      continue;
    }
    if (type != static_cast<std::uint16_t>(PageType::Leaf)) return wrong_type(**body, page_id);
    auto found = page::leaf_search(**body, key);
    if (!found) return std::unexpected(found.error());
    const std::uint16_t count = page::cell_count(**body);
    cursor.leaf = page_id;
    cursor.index = found->index;
    cursor.valid = found->index < count;
    // The key lies above every cell here, so the entry sought starts the next leaf. With keys 10
    // and 20 and 25 sought, the index is 2, equal to the count. When no leaf follows, the seek
    // still succeeds and the cursor comes back not valid.
    if (count > 0 && found->index == count) {
      if (auto next = cursor_next_leaf(cursor, source); !next) {
        return std::unexpected(next.error());
      }
    }
    return cursor;
  }
}

StorageResult<TreeCursor> cursor_seek_first(PageSource& source, std::uint32_t root,
                                            std::uint16_t depth) {
  TreeCursor cursor;
  // Only this first descent goes without loading; later moves to a next leaf load the pages they
  // enter.
  if (auto r = descend_first(cursor, source, root, false, HeldBounds(root_bounds(depth))); !r) {
    return std::unexpected(r.error());
  }
  return cursor;
}

namespace {

// The last key of the cursor's leaf, copied: the leaf's body may not outlive the next
// load of some sources.
std::vector<std::uint8_t> last_key_of(PageSource& source, std::uint32_t leaf) {
  const page::PageBody* body = source.lookup(leaf);
  // An empty result stands for no key to compare, and cursor_next_leaf then leaves out its order
  // check.
  if (body == nullptr || page::page_type(*body) != static_cast<std::uint16_t>(PageType::Leaf)) {
    return {};
  }
  const std::uint16_t count = page::cell_count(*body);
  if (count == 0) return {};
  auto cell = page::leaf_read_cell(*body, count - 1);
  if (!cell) return {};
  return {cell->key.begin(), cell->key.end()};
}

}  // namespace

StorageResult<bool> cursor_next_leaf(TreeCursor& cursor, PageSource& source) {
  // Keys must keep rising across leaves. A crafted file whose branches share a subtree
  // would otherwise lead a scan through the same leaves again and again, without end.
  const std::vector<std::uint8_t> previous = last_key_of(source, cursor.leaf);
  // This overwrites cursor.leaf, which is why the old leaf's last key was copied first.
  auto moved = step_to_next_leaf(cursor, source);
  if (!moved || !*moved || previous.empty()) return moved;
  const page::PageBody* body = source.lookup(cursor.leaf);
  if (body == nullptr) return std::unexpected(StorageError::page_out_of_bounds(cursor.leaf));
  auto first = page::leaf_read_cell(*body, 0);
  if (!first) return std::unexpected(first.error());
  // An equal key is refused too: after a leaf ending in 20, the next may start at 21 but not at
  // 20.
  if (!std::is_gt(page::compare_keys(first->key, previous))) {
    return std::unexpected(StorageError::database_corrupted());
  }
  return true;
}

namespace {

StorageResult<bool> step_to_next_leaf(TreeCursor& cursor, PageSource& source) {
  // A cursor's path and bounds always grow and shrink together.
  while (!cursor.path.empty() && cursor.bounds.size() == cursor.path.size()) {
    const PathEntry last = cursor.path.back();
    HeldBounds at = std::move(cursor.bounds.back());
    cursor.path.pop_back();
    cursor.bounds.pop_back();
    // Branches on the path are looked up, not loaded again, so the source must still provide them.
    const PageBody* branch = source.lookup(last.page);
    if (branch == nullptr) return std::unexpected(StorageError::page_out_of_bounds(last.page));
    // A branch with n cells has n + 1 children, numbered 0 to n. With 3 cells, a cursor at child 2
    // moves to child 3, while one at child 3 leaves this branch popped and climbs to its parent.
    if (last.child_index < page::cell_count(*branch)) {
      auto child = page::child_at(*branch, last.child_index + 1);
      if (!child) return std::unexpected(child.error());
      auto below = child_bounds(*branch, last.child_index + 1, at.view());
      if (!below) return std::unexpected(below.error());
      // The same branch goes back on the path with its new index, so the next climb carries on
      // from this child.
      cursor.path.push_back({last.page, last.child_index + 1});
      cursor.bounds.push_back(std::move(at));
      return descend_first(cursor, source, *child, true, HeldBounds(*below));
    }
  }
  // A path that still has entries here means the loop stopped on unequal lengths, not at the end
  // of the tree.
  if (!cursor.path.empty())
    return std::unexpected(StorageError::internal("cursor path and bounds differ"));
  // Every branch was at its last child. The path is now empty, so asking again gives false again.
  cursor.valid = false;
  return false;
}

}  // namespace

StorageResult<bool> cursor_advance(TreeCursor& cursor, PageSource& source) {
  if (!cursor.valid) return false;
  auto body = source_page(source, cursor.leaf);
  if (!body) return std::unexpected(body.error());
  // With 3 cells the index goes 0, 1, 2, and the next call moves to another leaf.
  if (cursor.index + 1u < page::cell_count(**body)) {
    ++cursor.index;
    return true;
  }
  return cursor_next_leaf(cursor, source);
}

StorageResult<std::uint32_t> find_leaf(TreeContext& ctx, std::uint32_t root,
                                       std::span<const std::uint8_t> key, std::uint16_t depth) {
  // The bounds view pages of the context's map, which keeps them while the descent runs.
  DescentBounds at = root_bounds(depth);
  std::uint32_t page_id = root;
  std::uint32_t saved = root;
  // `saved` is compared with each child and moved forward after 1, 2, 4 and so on steps, so it
  // comes to rest at levels 2, 4 and 8 of the descent. Once it lies inside a loop and `power` is
  // at least the loop's length, the descent meets it again. This needs no path, and it catches
  // loops even when depth is 0 and the level check is off.
  std::uint64_t power = 1;
  std::uint64_t steps = 0;
  PageMap& pages = ctx.pages();
  for (;;) {
    auto it = pages.find(page_id);
    if (it == pages.end()) {
      if (auto loaded = ctx.fetch_page(page_id); !loaded) return std::unexpected(loaded.error());
      // The first iterator was the end, so the page has to be searched for again after the fetch.
      it = pages.find(page_id);
      if (it == pages.end()) return std::unexpected(StorageError::page_out_of_bounds(page_id));
    }
    const PageBody& body = *it->second;
    if (auto placed = check_descent_page(body, at); !placed) return std::unexpected(placed.error());
    const auto type = page::page_type(body);
    if (type == static_cast<std::uint16_t>(PageType::Leaf)) return page_id;
    if (type != static_cast<std::uint16_t>(PageType::Branch)) return wrong_type(body, page_id);
    auto step = page::branch_search_step(body, key);
    if (!step) return std::unexpected(step.error());
    auto child = page::child_at(body, step->index);
    if (!child) return std::unexpected(child.error());
    if (*child == saved) return std::unexpected(StorageError::database_corrupted());
    const auto below = child_bounds(*step, at);
    at = below;
    page_id = *child;
    if (++steps == power) {
      saved = page_id;
      // Doubling stops at the largest value instead of wrapping to 0.
      power = power > UINT64_MAX / 2 ? UINT64_MAX : power * 2;
      steps = 0;
    }
  }
}

StorageResult<std::uint32_t> find_leaf_path_into(const PageMap& pages, std::uint32_t root,
                                                 std::span<const std::uint8_t> key, TreePath& path,
                                                 std::uint16_t depth) {
  // Emptied before anything can fail, so after an error the path holds only the branches passed by
  // this descent.
  path.clear();
  DescentBounds at = root_bounds(depth);
  std::uint32_t page_id = root;
  for (;;) {
    auto it = pages.find(page_id);
    // Nothing is fetched here. The caller has to bring the pages in first, as find_leaf does when
    // run for the same key.
    if (it == pages.end()) return std::unexpected(StorageError::page_out_of_bounds(page_id));
    const PageBody& body = *it->second;
    if (auto placed = check_descent_page(body, at); !placed) return std::unexpected(placed.error());
    const auto type = page::page_type(body);
    // The leaf is answered but not recorded: the path holds branches only, root first, and is
    // empty when the root is a leaf.
    if (type == static_cast<std::uint16_t>(PageType::Leaf)) return page_id;
    if (type != static_cast<std::uint16_t>(PageType::Branch)) return wrong_type(body, page_id);
    // The pages came through a checked descent already; this guard only keeps a
    // broken invariant from looping.
    if (on_path(path, page_id)) return std::unexpected(StorageError::database_corrupted());
    auto step = page::branch_search_step(body, key);
    if (!step) return std::unexpected(step.error());
    auto child = page::child_at(body, step->index);
    if (!child) return std::unexpected(child.error());
    const auto below = child_bounds(*step, at);
    at = below;
    path.push_back({page_id, step->index});
    page_id = *child;
  }
}

StorageResult<LeafPath> find_leaf_path(const PageMap& pages, std::uint32_t root,
                                       std::uint16_t depth, std::span<const std::uint8_t> key) {
  LeafPath result;
  // The cap keeps a wrong recorded depth, which can be as high as 65535, from reserving a large
  // buffer.
  result.path.reserve(std::min<std::size_t>(depth, 64));
  auto leaf = find_leaf_path_into(pages, root, key, result.path, depth);
  if (!leaf) return std::unexpected(leaf.error());
  result.leaf = *leaf;
  return result;
}

}  // namespace keldorn::buffer
