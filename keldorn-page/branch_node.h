// Branch pages of the B+tree. A cell is a u32 child page id, a u16 key length and the
// separator key (6 + key length bytes). A branch with n cells has n + 1 children: cell
// i's child holds the keys below separator i (and not below separator i - 1), and the
// header's right_child holds the keys at or above the last separator.
//
// Indexes and cells are bounds-checked; a violation is reported as `DatabaseCorrupted`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::page {

inline constexpr std::size_t BRANCH_CELL_HEADER_SIZE = 6;

struct BranchCell {
  std::span<const std::uint8_t> key;  // a view into the page
  std::uint32_t child;
};

// The number of separators <= key: the index of the child to descend into (0..n).
StorageResult<std::size_t> branch_search(const PageBody& page, std::span<const std::uint8_t> key);

// The child a key descends into and the separators around it, which the search has
// already read: `lower` is separator index - 1 (none for the first child), `upper`
// separator index (none for right_child). The spans view the page.
struct BranchStep {
  std::size_t index = 0;
  std::span<const std::uint8_t> lower;
  std::span<const std::uint8_t> upper;
  bool has_lower = false;
  bool has_upper = false;
};
StorageResult<BranchStep> branch_search_step(const PageBody& page,
                                             std::span<const std::uint8_t> key);
// The same step for a key whose child is likely at or near child `hint` (the child a
// nearby key took): the search gallops out from the hint and then halves, so a run of
// keys in order costs a few separators a key instead of a whole search; any hint gives
// the same step, and a cell that fails a probe the error branch_search_step gives.
StorageResult<BranchStep> branch_search_step_near(const PageBody& page,
                                                  std::span<const std::uint8_t> key,
                                                  std::size_t hint);

// Cell index's child for index < n, else right_child.
StorageResult<std::uint32_t> child_at(const PageBody& page, std::size_t index);
// Overwrites the pointer that child_at(index) reads.
StorageResult<void> set_child_at(PageBody& page, std::size_t index, std::uint32_t child);

StorageResult<BranchCell> branch_cell_at(const PageBody& page, std::size_t i);

// The parent update after the child at `index` split into `left` and `right` around
// `key`: the new separator points at `left`, and the child right of it becomes
// `right`. False, with the page unchanged, when the page lacks the room.
StorageResult<bool> insert_separator(PageBody& page, std::size_t index, std::uint32_t left,
                                     std::span<const std::uint8_t> key, std::uint32_t right);

// The encoded cell, for append_cell and rebuild_cells. Refuses a key whose cell could
// not fit an empty page.
StorageResult<std::vector<std::uint8_t>> encode_branch_cell(std::uint32_t child,
                                                            std::span<const std::uint8_t> key);

}  // namespace keldorn::page
