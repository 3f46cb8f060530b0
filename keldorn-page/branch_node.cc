#include "keldorn-page/branch_node.h"

#include <algorithm>
#include <cstring>

#include "keldorn-base/bytes.h"
#include "keldorn-page/cell_prefetch.h"
#include "keldorn-page/key_order.h"
#include "keldorn-page/page_corruption.h"

namespace keldorn::page {
namespace {

// The offset of cell i, checked so that its header and key lie inside the body. Every
// descent probes a handful of cells per branch, so the count and the slot are read in
// place and the check is inlined: no call and no result object per probe.
[[gnu::always_inline]] inline StorageResult<std::size_t> cell_offset(const PageBody& page,
                                                                     std::size_t i) {
  if (i >= base::load_le<std::uint16_t>(page.data() + OFF_CELL_COUNT)) return corrupted();
  if (i >= MAX_CELLS) return std::unexpected(slot_offset(page, i).error());
  const std::size_t offset = base::load_le<std::uint16_t>(page.data() + PAGE_HEADER_SIZE + 2 * i);
  if (offset > PAGE_BODY_SIZE - BRANCH_CELL_HEADER_SIZE) return corrupted();
  const std::size_t key_len = base::load_le<std::uint16_t>(page.data() + offset + 4);
  if (offset + BRANCH_CELL_HEADER_SIZE + key_len > PAGE_BODY_SIZE) return corrupted();
  return offset;
}

std::span<const std::uint8_t> key_at(const PageBody& page, std::size_t offset) {
  const std::size_t key_len = base::load_le<std::uint16_t>(page.data() + offset + 4);
  return {page.data() + offset + BRANCH_CELL_HEADER_SIZE, key_len};
}

}  // namespace

StorageResult<std::size_t> branch_search(const PageBody& page, std::span<const std::uint8_t> key) {
  std::size_t lo = 0;
  std::size_t hi = cell_count(page);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    prefetch_next_probes(page, lo, mid, hi);
    auto offset = cell_offset(page, mid);
    if (!offset) return std::unexpected(std::move(offset.error()));
    if (compare_keys(key, key_at(page, *offset)) < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

StorageResult<BranchStep> branch_search_step(const PageBody& page,
                                             std::span<const std::uint8_t> key) {
  // The last separator the search went right of is index - 1, the last it went left
  // of is index: both are read on the way, so the bounds cost no extra cell reads.
  BranchStep step;
  std::size_t lo = 0;
  std::size_t hi = cell_count(page);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    prefetch_next_probes(page, lo, mid, hi);
    auto offset = cell_offset(page, mid);
    if (!offset) return std::unexpected(std::move(offset.error()));
    const auto separator = key_at(page, *offset);
    if (compare_keys(key, separator) < 0) {
      hi = mid;
      step.upper = separator;
      step.has_upper = true;
    } else {
      lo = mid + 1;
      step.lower = separator;
      step.has_lower = true;
    }
  }
  step.index = lo;
  return step;
}

StorageResult<BranchStep> branch_search_step_near(const PageBody& page,
                                                  std::span<const std::uint8_t> key,
                                                  std::size_t hint) {
  // A cell that fails a probe fails the page as the search from the middle fails it,
  // whichever cell that search meets first.
  auto whole = [&] { return branch_search_step(page, key); };
  BranchStep step;
  std::size_t lo = 0;
  std::size_t hi = cell_count(page);
  // Whether separator i lies at or below the key, noting it as the bound it becomes.
  auto at_or_below = [&](std::size_t i) -> StorageResult<bool> {
    auto offset = cell_offset(page, i);
    if (!offset) return std::unexpected(std::move(offset.error()));
    const auto separator = key_at(page, *offset);
    if (compare_keys(key, separator) < 0) {
      step.upper = separator;
      step.has_upper = true;
      return false;
    }
    step.lower = separator;
    step.has_lower = true;
    return true;
  };
  // Out from the hint in steps that double, until a separator on the other side of the
  // key closes the range.
  std::size_t probe = std::min(hint, hi);
  bool up = probe < hi;
  if (up) {
    auto below = at_or_below(probe);
    if (!below) return whole();
    up = *below;
    if (up) {
      lo = probe + 1;
    } else {
      hi = probe;
    }
  }
  if (up) {
    for (std::size_t gap = 1; lo + gap - 1 < hi; gap *= 2) {
      probe = lo + gap - 1;
      auto below = at_or_below(probe);
      if (!below) return whole();
      if (!*below) {
        hi = probe;
        break;
      }
      lo = probe + 1;
    }
  } else {
    for (std::size_t gap = 1; hi > lo; gap *= 2) {
      probe = hi - std::min(gap, hi - lo);
      auto below = at_or_below(probe);
      if (!below) return whole();
      if (*below) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
  }
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    auto below = at_or_below(mid);
    if (!below) return whole();
    if (*below) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  step.index = lo;
  return step;
}

StorageResult<std::uint32_t> child_at(const PageBody& page, std::size_t index) {
  if (index >= cell_count(page)) return right_child(page);
  auto offset = cell_offset(page, index);
  if (!offset) return std::unexpected(std::move(offset.error()));
  return base::load_le<std::uint32_t>(page.data() + *offset);
}

StorageResult<void> set_child_at(PageBody& page, std::size_t index, std::uint32_t child) {
  if (index >= cell_count(page)) {
    set_right_child(page, child);
    return {};
  }
  auto offset = cell_offset(page, index);
  if (!offset) return std::unexpected(std::move(offset.error()));
  base::store_le(page.data() + *offset, child);
  return {};
}

StorageResult<BranchCell> branch_cell_at(const PageBody& page, std::size_t i) {
  auto offset = cell_offset(page, i);
  if (!offset) return std::unexpected(std::move(offset.error()));
  return BranchCell{key_at(page, *offset), base::load_le<std::uint32_t>(page.data() + *offset)};
}

StorageResult<bool> insert_separator(PageBody& page, std::size_t index, std::uint32_t left,
                                     std::span<const std::uint8_t> key, std::uint32_t right) {
  // A key viewed from this page would move under compaction.
  if (overlaps_body(page, key)) {
    const std::vector<std::uint8_t> copy(key.begin(), key.end());
    return insert_separator(page, index, left, copy, right);
  }
  const std::size_t k = key.size();
  const std::size_t need = BRANCH_CELL_HEADER_SIZE + k;
  if (free_bytes(page) < need + 2) return false;

  const std::size_t count = cell_count(page);
  if (count >= MAX_CELLS || cell_area_start(page) > PAGE_BODY_SIZE) return corrupted();
  // Checked before anything is written, so a failure leaves the page as it was.
  const std::size_t j = std::min(index, count);
  if (j < count) {
    if (auto moved = cell_offset(page, j); !moved) return std::unexpected(std::move(moved.error()));
  }
  auto gap = [&] {
    const std::size_t slots_end = PAGE_HEADER_SIZE + 2 * count + 2;
    const std::size_t start = cell_area_start(page);
    return start > slots_end ? start - slots_end : 0;
  };
  if (gap() < need) {
    if (auto compacted = compact_cells(page); !compacted) {
      return std::unexpected(std::move(compacted.error()));
    }
    // free_bytes promised the room, and the caller checked it.
    if (gap() < need) {
      return std::unexpected(
          StorageError::internal("insert_separator: checked cell and slot space"));
    }
  }

  const std::size_t at = cell_area_start(page) - need;
  std::uint8_t* cell = page.data() + at;
  base::store_le(cell, left);
  base::store_le(cell + 4, static_cast<std::uint16_t>(k));
  if (k != 0) std::memcpy(cell + BRANCH_CELL_HEADER_SIZE, key.data(), k);
  set_cell_area_start(page, static_cast<std::uint16_t>(at));

  std::uint8_t* slots = page.data() + PAGE_HEADER_SIZE;
  std::memmove(slots + 2 * (j + 1), slots + 2 * j, 2 * (count - j));
  base::store_le(slots + 2 * j, static_cast<std::uint16_t>(at));
  set_cell_count(page, static_cast<std::uint16_t>(count + 1));
  set_free_bytes(page, static_cast<std::uint16_t>(free_bytes(page) - need - 2));

  if (index >= count) {
    set_right_child(page, right);
  } else {
    // The cell that was at `index` now sits in slot j + 1, already checked above.
    base::store_le(page.data() + base::load_le<std::uint16_t>(slots + 2 * (j + 1)), right);
  }
  return true;
}

StorageResult<std::vector<std::uint8_t>> encode_branch_cell(std::uint32_t child,
                                                            std::span<const std::uint8_t> key) {
  constexpr std::size_t max_key = USABLE_SPACE - 2 - BRANCH_CELL_HEADER_SIZE;
  if (key.size() > max_key)
    return std::unexpected(StorageError::key_too_large(key.size(), max_key));
  std::vector<std::uint8_t> cell(BRANCH_CELL_HEADER_SIZE + key.size());
  base::store_le(cell.data(), child);
  base::store_le(cell.data() + 4, static_cast<std::uint16_t>(key.size()));
  if (!key.empty()) std::memcpy(cell.data() + BRANCH_CELL_HEADER_SIZE, key.data(), key.size());
  return cell;
}

}  // namespace keldorn::page
