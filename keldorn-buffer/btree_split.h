// Splitting a full leaf and carrying the split up the recorded path. The ordinary
// split divides the leaf near its middle so that both halves fit; the append split,
// for keys arriving in ascending order, leaves the full leaf as it is and starts a new
// right-most leaf with the one new cell; the prepend split is its mirror for keys
// arriving in descending order at the left-most leaf. With tracking, the path is rewritten to keep
// leading to the right-most leaf, so the next ascending key needs no descent.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/tree_context.h"
#include "keldorn-buffer/tree_types.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {

struct LeafSplit {
  std::vector<std::uint8_t> separator;  // the first key of the right leaf
  std::uint32_t right = 0;
};

// The leaf must be owned by the transaction; it is rewritten in place. The key may
// already be in the leaf (a replacement that did not fit) or have been removed by a
// failed in-place replacement. `left_most` says the leaf is the tree's first: a new key
// below all of its keys then takes the prepend split.
StorageResult<LeafSplit> split_leaf(TreeContext& ctx, std::uint32_t leaf,
                                    std::span<const std::uint8_t> key, page::ValType val_type,
                                    std::span<const std::uint8_t> value, bool append,
                                    bool left_most = false);

// Inserts (left, separator, right) into the path's parents from the deepest up,
// splitting full branches and growing a new root when the root splits. Answers the
// tree's root; `depth` grows with a new root.
StorageResult<std::uint32_t> propagate_split(TreeContext& ctx, TreePath& path, std::uint32_t left,
                                             std::span<const std::uint8_t> separator,
                                             std::uint32_t right, std::uint16_t& depth, bool track);

}  // namespace keldorn::buffer
