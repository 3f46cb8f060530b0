// Key deletion under copy-on-write. The leaf loses its cell; a leaf that becomes empty
// is released and removed from its parent, a branch left without cells is replaced by
// its only child, and a root branch without cells gives way to its child. Nothing is
// merged or rebalanced, so leaves may end up at different depths. The caller releases
// the overflow chain of a deleted value.
#pragma once

#include <cstdint>
#include <span>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"

namespace keldorn::buffer {

struct DeleteOutcome {
  bool deleted = false;
  bool overflow = false;            // the deleted value was an overflow reference
  std::uint32_t overflow_head = 0;  // its first page
};

// Deletes along a recorded root-to-leaf path (consumed).
StorageResult<DeleteOutcome> btree_delete_at(OpenTable& table, TreeContext& ctx,
                                             std::span<const std::uint8_t> key, TreePath path,
                                             std::uint32_t leaf);

// Descends over pages already in the map, then deletes. For trees whose values are
// never chained, such as the catalog.
StorageResult<bool> btree_delete(OpenTable& table, TreeContext& ctx,
                                 std::span<const std::uint8_t> key);

// Removes the child named by the path's last entry from its parent and carries the
// change up; answers the new root. `depth` drops when the root collapses.
StorageResult<std::uint32_t> remove_child_from_parent(TreeContext& ctx, TreePath& path,
                                                      std::uint16_t& depth);

}  // namespace keldorn::buffer
