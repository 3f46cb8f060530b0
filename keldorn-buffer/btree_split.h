// Splitting a full leaf and carrying the split up the recorded path. The ordinary
// split divides the leaf near its middle so that both halves fit; for a long ascending
// run (AscendingRunScope) it cuts right after the new key instead, so the run's next keys
// fill the left leaf and then fresh ones rather than leaving two half-empty halves; the
// append split,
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

// What an ascending run still has to insert, from the key being inserted on:
// bytes_below gives the leaf-cell bytes (slots included) of its keys below `bound` (an
// empty bound: below the bound of the leaf the run is in), counting at least up to
// `enough` when there are that many.
class AscendingRun {
 public:
  virtual ~AscendingRun() = default;
  virtual std::size_t bytes_below(std::span<const std::uint8_t> bound,
                                  std::size_t enough) const = 0;
};

// While one lives on the thread with a run, a leaf split for that run's key looks at the
// keys the run still puts between the new key and the old key after it: at least half a
// leaf of them, and the split keeps the cells up to the new one on the left and moves
// the rest right (the new key past every cell starts the right leaf alone), so the run
// fills the left leaf and then fresh ones instead of leaving half-empty halves. Fewer
// take the ordinary split, whose halves both have room for them. Scopes nest.
class AscendingRunScope {
 public:
  explicit AscendingRunScope(const AscendingRun* run);
  ~AscendingRunScope();
  AscendingRunScope(const AscendingRunScope&) = delete;
  AscendingRunScope& operator=(const AscendingRunScope&) = delete;

 private:
  const AscendingRun* previous_;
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
