// What a descent knows of the page it is about to enter, from the pages above it: how
// many levels it has come down, the tree's recorded depth, and the separator keys that
// bound every key below the chosen child (lower inclusive, upper exclusive). A page
// that cannot stand there is refused as `DatabaseCorrupted`: a branch where the
// recorded depth leaves room only for leaves, or a page whose keys leave the bounds.
//
// These checks exist because the page MAC proves that a page belongs to this database
// and carries its own page id, not that it is the version of that page this commit
// wrote: an old, validly authenticated image written back over its slot (say, a leaf
// of another table from an earlier commit) would otherwise be read as this tree's.
// Only the first and last key of a page are compared, and a child's bounds are the
// separators the branch search already read, so a descent pays two key reads and
// comparisons a level. A read snapshot's point gets check each page once, where they
// first place it: the snapshot's pages never change, and a tree naming one page from two
// places is corrupt in a way the page walks refuse. A write transaction's point descents
// do the same for the file's pages and skip the pages it wrote itself. An older version of the same
// page whose keys stay within the same bounds remains undetectable by design: telling it apart
// would need a per-page commit binding the file format does not carry.
//
// The bounds are views into the pages above; those pages must outlive the bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/branch_node.h"
#include "keldorn-page/page.h"

namespace keldorn::buffer {

struct DescentBounds {
  std::span<const std::uint8_t> lower;  // valid when has_lower
  std::span<const std::uint8_t> upper;  // valid when has_upper
  bool has_lower = false;
  bool has_upper = false;
  // The level of the page about to be entered: 1 for the root.
  std::uint16_t level = 1;
  // The tree's recorded level count (1 for a root leaf), an upper bound of every path;
  // 0 when the tree's depth is not recorded, which leaves the kind unchecked.
  std::uint16_t depth = 0;
};

// The bounds of a tree's root: no keys, level 1.
inline DescentBounds root_bounds(std::uint16_t depth) {
  DescentBounds b;
  b.depth = depth;
  return b;
}

// Bounds holding copies of their keys, for a cursor whose pages above may be replaced
// by its next load.
class HeldBounds {
 public:
  HeldBounds() = default;
  explicit HeldBounds(const DescentBounds& bounds);
  DescentBounds view() const;

 private:
  std::vector<std::uint8_t> lower_;
  std::vector<std::uint8_t> upper_;
  bool has_lower_ = false;
  bool has_upper_ = false;
  std::uint16_t level_ = 1;
  std::uint16_t depth_ = 0;
};

// Checks a branch or leaf page entered at `at`; pages of other types are left to the
// caller's own type check.
StorageResult<void> check_descent_page(const page::PageBody& body, const DescentBounds& at);

// The bounds of child `index` (0..cell_count, the last being right_child) of `branch`,
// which was entered at `at`.
StorageResult<DescentBounds> child_bounds(const page::PageBody& branch, std::size_t index,
                                          const DescentBounds& at);

// The bounds of the child a branch search chose, from the separators it read; a side
// without a separator keeps the branch's own bound.
DescentBounds child_bounds(const page::BranchStep& step, const DescentBounds& at);

}  // namespace keldorn::buffer
