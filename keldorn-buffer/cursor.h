// Descents and cursors over one B+tree. A cursor is a position (path, leaf, slot) and
// holds no page: every step asks its page source again. Every descent is guarded
// against cycles in a crafted file, so it ends with `DatabaseCorrupted` instead of
// looping: cursors by the pages on their path, find_leaf by Brent's method. Pages that
// are neither branch nor leaf give `InvalidPageType`, pages the source cannot provide
// `PageOutOfBounds`. Every page entered is checked against where the descent stands
// (descent_bounds.h); `depth` is the tree's recorded level count, 0 when not recorded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/descent_bounds.h"
#include "keldorn-buffer/page_source.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"

namespace keldorn::buffer {

struct TreeCursor {
  TreePath path;
  std::uint32_t leaf = 0;
  std::uint16_t index = 0;
  // False when the cursor is past the last entry.
  bool valid = false;
  // Where each page of `path` stands, for the descents into its later children.
  std::vector<HeldBounds> bounds;
};

// Loads and borrows one page through `source`.
StorageResult<const page::PageBody*> source_page(PageSource& source, std::uint32_t page_id);

// The first entry whose key is >= key, in this leaf or a later one.
StorageResult<TreeCursor> cursor_seek(PageSource& source, std::uint32_t root,
                                      std::span<const std::uint8_t> key, std::uint16_t depth = 0);
// The first entry of the tree; the source's load is not used.
StorageResult<TreeCursor> cursor_seek_first(PageSource& source, std::uint32_t root,
                                            std::uint16_t depth = 0);
// Moves to the first entry of the next leaf; answers the new `valid`. A next leaf whose
// first key is not above the last key of the leaf left is `DatabaseCorrupted`, so a
// scan over a crafted tree that shares subtrees ends instead of revisiting them.
StorageResult<bool> cursor_next_leaf(TreeCursor& cursor, PageSource& source);
// Moves to the next entry; a cursor that is not valid stays so and answers false.
StorageResult<bool> cursor_advance(TreeCursor& cursor, PageSource& source);

// The leaf that holds `key` or would hold it. Missing pages are fetched into the
// context's page map.
StorageResult<std::uint32_t> find_leaf(TreeContext& ctx, std::uint32_t root,
                                       std::span<const std::uint8_t> key, std::uint16_t depth = 0);

struct LeafPath {
  TreePath path;
  std::uint32_t leaf = 0;
};

// The same descent over pages already in `pages`, recording the path. The recorded
// depth only sizes the first reservation; the path grows as far as the tree goes, and
// a page met twice on it is `DatabaseCorrupted`.
StorageResult<LeafPath> find_leaf_path(const PageMap& pages, std::uint32_t root,
                                       std::uint16_t depth, std::span<const std::uint8_t> key);
// find_leaf_path into a caller's path buffer (emptied first); answers the leaf.
StorageResult<std::uint32_t> find_leaf_path_into(const PageMap& pages, std::uint32_t root,
                                                 std::span<const std::uint8_t> key, TreePath& path,
                                                 std::uint16_t depth = 0);

}  // namespace keldorn::buffer
