/*
 * Works out which keys and level a child page may have from the branch above it, and checks a page
 * against that on entry. A descent starts at root_bounds, then for each page calls
 * check_descent_page and, for a branch, child_bounds, whose result is where the next page stands.
 * Bounds only narrow on the way down, provided each branch has passed its own check first.
 */
#include "keldorn-buffer/descent_bounds.h"

#include "keldorn-page/branch_node.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/leaf_node.h"

namespace keldorn::buffer {
namespace {

using page::PageType;

StorageResult<std::span<const std::uint8_t>> key_at(const page::PageBody& body, bool leaf,
                                                    std::size_t i) {
  if (leaf) {
    auto cell = page::leaf_read_cell(body, i);
    if (!cell) return std::unexpected(cell.error());
    return cell->key;
  }
  auto cell = page::branch_cell_at(body, i);
  if (!cell) return std::unexpected(cell.error());
  return cell->key;
}

}  // namespace

// A side without a bound is copied as the empty range from end to end, whatever its span holds.
HeldBounds::HeldBounds(const DescentBounds& bounds)
    : lower_(bounds.has_lower ? bounds.lower.begin() : bounds.lower.end(), bounds.lower.end()),
      upper_(bounds.has_upper ? bounds.upper.begin() : bounds.upper.end(), bounds.upper.end()),
      has_lower_(bounds.has_lower),
      has_upper_(bounds.has_upper),
      level_(bounds.level),
      depth_(bounds.depth) {}

// The spans view this object's own vectors, so they must not be used once it is changed or
// destroyed.
DescentBounds HeldBounds::view() const {
  DescentBounds b;
  b.lower = lower_;
  b.upper = upper_;
  b.has_lower = has_lower_;
  b.has_upper = has_upper_;
  b.level = level_;
  b.depth = depth_;
  return b;
}

StorageResult<void> check_descent_page(const page::PageBody& body, const DescentBounds& at) {
  const std::uint16_t type = page::page_type(body);
  const bool leaf = type == static_cast<std::uint16_t>(PageType::Leaf);
  if (!leaf && type != static_cast<std::uint16_t>(PageType::Branch)) return {};
  // Leaves may stand above the recorded depth (a collapsed subtree is shallower than
  // its neighbours), never below it; so a branch at the last level is out of place.
  if (at.depth != 0 && (at.level > at.depth || (!leaf && at.level == at.depth))) {
    // With a recorded depth of 3, a branch may stand at levels 1 and 2 and a leaf at levels 1 to
    // 3.
    return std::unexpected(StorageError::database_corrupted());
  }
  const std::uint16_t count = page::cell_count(body);
  // An empty page has no key to compare, and a root has no bounds.
  if (count == 0 || (!at.has_lower && !at.has_upper)) return {};
  if (at.has_lower) {
    auto first = key_at(body, leaf, 0);
    if (!first) return std::unexpected(first.error());
    // The lower bound itself is allowed, because a separator is the first key of the leaf to its
    // right: with lower 20, a first key of 20 passes and 19 does not.
    if (std::is_lt(page::compare_keys(*first, at.lower))) {
      return std::unexpected(StorageError::database_corrupted());
    }
  }
  if (at.has_upper) {
    auto last = key_at(body, leaf, count - 1u);
    if (!last) return std::unexpected(last.error());
    // With upper 40, a last key of 39 passes and 40 does not, since 40 belongs to the next child.
    if (!std::is_lt(page::compare_keys(*last, at.upper))) {
      return std::unexpected(StorageError::database_corrupted());
    }
  }
  return {};
}

StorageResult<DescentBounds> child_bounds(const page::PageBody& branch, std::size_t index,
                                          const DescentBounds& at) {
  DescentBounds child = at;
  ++child.level;
  const std::size_t count = page::cell_count(branch);
  // Separators 20 and 40 give child 0 the upper bound 20, child 1 both, and child 2 the lower
  // bound 40. The outer sides keep what was copied from `at`.
  if (index > 0) {
    auto below = page::branch_cell_at(branch, index - 1);
    if (!below) return std::unexpected(below.error());
    child.lower = below->key;
    child.has_lower = true;
  }
  if (index < count) {
    auto above = page::branch_cell_at(branch, index);
    if (!above) return std::unexpected(above.error());
    child.upper = above->key;
    child.has_upper = true;
  }
  return child;
}

// Reads no cells, so unlike the overload above it cannot fail.
DescentBounds child_bounds(const page::BranchStep& step, const DescentBounds& at) {
  DescentBounds child = at;
  ++child.level;
  if (step.has_lower) {
    child.lower = step.lower;
    child.has_lower = true;
  }
  if (step.has_upper) {
    child.upper = step.upper;
    child.has_upper = true;
  }
  return child;
}

}  // namespace keldorn::buffer
