/*
 * Takes ids from the free list first and from the high-water mark second; the two recording
 * functions share that fallback and note an id only after they have one.
 */
#include "keldorn-buffer/allocator.h"

#include <optional>

#include "keldorn-page/page.h"

namespace keldorn::buffer {

StorageResult<std::uint32_t> allocate_from_high_water(AllocatorState& state) {
  // Testing before the increment keeps the mark from wrapping to 0: the last id given is
  // 0xFFFFFFFE, after which the mark rests on kNoPage.
  if (state.next_page_id == kNoPage) {
    return std::unexpected(StorageError::page_id_exhausted());
  }
  return state.next_page_id++;
}

StorageResult<std::uint32_t> allocate_page(AllocatorState& state) {
  std::optional<std::uint32_t> reused = state.allocator.take_free_page();
  auto id = reused ? StorageResult<std::uint32_t>(*reused) : allocate_from_high_water(state);
  if (id) state.allocated_pages.push_back(*id);
  return id;
}

StorageResult<std::uint32_t> allocate_overflow_page(AllocatorState& state) {
  if (state.next_page_id == 0) {
    // Keeps page 0 out of the high-water path: it stays available to tree pages.
    state.allocator.push_pending_zeros(1);
    state.next_page_id = 1;
  }
  std::uint64_t zeros = 0;
  std::optional<std::uint32_t> reused;
  while (auto next = state.allocator.take_free_page()) {
    if (*next != 0) {
      reused = next;
      break;
    }
    ++zeros;
  }
  // The zeros go back before the high-water attempt, so they stay on the list even when that
  // attempt fails.
  state.allocator.push_pending_zeros(zeros);
  auto id = reused ? StorageResult<std::uint32_t>(*reused) : allocate_from_high_water(state);
  if (id) state.allocated_pages.push_back(*id);
  return id;
}

}  // namespace keldorn::buffer
