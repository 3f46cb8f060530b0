// Page ids for a write transaction: each comes from the reusable free list or, when it
// is empty, from the high-water mark (the first id never used in the file). Every id
// handed out is recorded in order. 0xFFFFFFFF stands for "no page" and is never handed
// out. Page 0 is an ordinary tree page but never part of an overflow chain, where 0
// ends the chain, so the overflow path sets zeros aside instead of using them.
//
// Copying the state is cheap (the free list shares its chunks), which is how savepoints
// keep theirs. Used by the one thread that owns the write transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "keldorn-base/storage_error.h"
#include "keldorn-buffer/free_page_list.h"

namespace keldorn::buffer {

struct AllocatorState {
  // The reusable ids.
  FreePageList allocator;
  // The high-water mark: ids at or above it have never been used.
  std::uint32_t next_page_id = 0;
  // Every id handed out, in order.
  std::vector<std::uint32_t> allocated_pages;
};

// A reusable id, else the high-water mark's. PageIdExhausted, with nothing changed,
// when neither is left.
StorageResult<std::uint32_t> allocate_page(AllocatorState& state);

// The high-water mark's id, even when the free list holds ids, and not recorded in
// `allocated_pages`: for a commit's own list pages, placed after the transaction's
// pages were counted. PageIdExhausted, with nothing changed, when none is left.
StorageResult<std::uint32_t> allocate_from_high_water(AllocatorState& state);

// As allocate_page, but never 0: zeros met on the free list stay on it as pending ids,
// and a high-water mark of 0 first turns page 0 into a pending free id.
StorageResult<std::uint32_t> allocate_overflow_page(AllocatorState& state);

}  // namespace keldorn::buffer
