// The layout check of a branch or leaf body as one walk over its slots, with a hook
// called for each cell once the walk has placed it inside the body. validate_page runs
// it with no hook; the node check of a page read from the file runs its per-cell
// checks in the hook, so a page's cells are walked once rather than twice. Fails with
// `DatabaseCorrupted` (the hook's refusal included), or `InvalidPageType` for a page
// that is not a node. Also the cell-measuring helpers the page operations share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "keldorn-base/bytes.h"
#include "keldorn-base/storage_error.h"
#include "keldorn-page/page.h"

namespace keldorn::page::layout {

inline constexpr std::size_t kSlotArrayStart = PAGE_HEADER_SIZE;
inline constexpr std::size_t kBranchCellHeader = 6;  // u32 child, u16 key length
inline constexpr std::size_t kLeafCellHeader = 6;    // u16 key length, u32 value length

inline std::uint16_t raw_slot(const PageBody& b, std::size_t i) {
  return base::load_le<std::uint16_t>(b.data() + kSlotArrayStart + 2 * i);
}

inline bool is_node(std::uint16_t type) {
  return type == static_cast<std::uint16_t>(PageType::Branch) ||
         type == static_cast<std::uint16_t>(PageType::Leaf);
}

// The cell's size by format, or 0 when its length fields leave the body (no cell is
// empty, so 0 is free to mean "outside"). Inlined: the layout check of every page read
// runs it once per cell.
[[gnu::always_inline]] inline std::size_t extent_or_zero(const PageBody& b, std::size_t offset,
                                                         std::uint16_t type) {
  if (offset > PAGE_BODY_SIZE - kBranchCellHeader) return 0;
  if (type == static_cast<std::uint16_t>(PageType::Branch)) {
    const std::size_t key_len = base::load_le<std::uint16_t>(b.data() + offset + 4);
    const std::size_t end = offset + kBranchCellHeader + key_len;
    return end <= PAGE_BODY_SIZE ? end - offset : 0;
  }
  if (type == static_cast<std::uint16_t>(PageType::Leaf)) {
    const std::size_t key_len = base::load_le<std::uint16_t>(b.data() + offset);
    const std::uint64_t value_len = base::load_le<std::uint32_t>(b.data() + offset + 2);
    const std::size_t key_end = offset + kLeafCellHeader + key_len;
    if (key_end > PAGE_BODY_SIZE - 1) return 0;  // room for the val_type byte
    const std::uint64_t end = key_end + 1 + value_len;
    return end <= PAGE_BODY_SIZE ? static_cast<std::size_t>(end - offset) : 0;
  }
  return 0;
}

// A hook that accepts every cell.
struct NoCellCheck {
  bool operator()(std::size_t /*offset*/, std::size_t /*size*/) const { return true; }
};

// `on_cell(offset, size)` sees the cells in slot order, each inside the body (it may
// still overlap another, which the walk reports once every cell is placed); false
// rejects the page.
template <typename OnCell>
[[gnu::always_inline]] inline StorageResult<void> walk_layout(const PageBody& body,
                                                              OnCell&& on_cell) {
  const auto corrupted = [] { return std::unexpected(StorageError::database_corrupted()); };
  const std::uint16_t type = page_type(body);
  if (!is_node(type)) return std::unexpected(StorageError::invalid_page_type(type, page_id(body)));

  const std::size_t count = cell_count(body);
  if (count > MAX_CELLS) return corrupted();
  const std::size_t start = cell_area_start(body);
  if (start > PAGE_BODY_SIZE || start < kSlotArrayStart + 2 * count) return corrupted();

  // Extents as (start, end), gathered first and ordered afterwards, which keeps the
  // per-cell loop short.
  struct Extent {
    std::uint16_t begin;
    std::uint16_t end;
  };
  std::array<Extent, MAX_CELLS> extents;
  std::size_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = raw_slot(body, i);
    if (offset < start || offset > PAGE_BODY_SIZE - 1) return corrupted();
    const std::size_t size = extent_or_zero(body, offset, type);
    if (size == 0 || !on_cell(offset, size)) return corrupted();
    extents[i] = {static_cast<std::uint16_t>(offset), static_cast<std::uint16_t>(offset + size)};
    sum += size;
  }

  // Cells are appended downwards from the end of the body, so slot order is mostly
  // descending by offset: that order is checked for overlaps as it stands. An overlap
  // found while the order still holds is one whatever follows.
  std::size_t in_order = 1;
  while (in_order < count && extents[in_order].begin < extents[in_order - 1].begin) {
    if (extents[in_order].end > extents[in_order - 1].begin) return corrupted();
    ++in_order;
  }
  if (in_order < count) {
    std::span<Extent> view(extents.data(), count);
    const auto by_begin = [](const Extent& a, const Extent& b) { return a.begin < b.begin; };
    if (!std::is_sorted(view.begin(), view.end(), by_begin)) {
      std::sort(view.begin(), view.end(), by_begin);
    }
    for (std::size_t i = 1; i < count; ++i) {
      if (view[i].begin < view[i - 1].end) return corrupted();
    }
  }

  // The sum is bounded by count · 8160, far from overflowing a size_t.
  if (2 * count + sum > USABLE_SPACE) return corrupted();
  if (free_bytes(body) != USABLE_SPACE - 2 * count - sum) return corrupted();
  return {};
}

}  // namespace keldorn::page::layout
