// Starting the load of a cell before a search reaches it. A page a search reaches is
// seldom in the nearest caches and each probe's cell is a fresh line, so the binary
// searches of leaves and branches fetch the cells of both possible next probes while
// they compare the current one, and their waits overlap instead of adding up. Nothing
// is read through a hint: a slot past the page's slot area or an offset past its body
// is not fetched, and each probe still goes through every check of the search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldorn-base/bytes.h"
#include "keldorn-page/page.h"

namespace keldorn::page {

[[gnu::always_inline]] inline void prefetch_cell(const PageBody& page, std::size_t i) {
  if (i >= MAX_CELLS) return;
  const std::size_t offset = base::load_le<std::uint16_t>(page.data() + PAGE_HEADER_SIZE + 2 * i);
  if (offset < PAGE_BODY_SIZE) __builtin_prefetch(page.data() + offset);
}

// The hints for a search step over [lo, hi) probing mid: the middles of both halves it
// may go on with.
[[gnu::always_inline]] inline void prefetch_next_probes(const PageBody& page, std::size_t lo,
                                                        std::size_t mid, std::size_t hi) {
  if (hi - lo <= 2) return;
  prefetch_cell(page, lo + (mid - lo) / 2);
  prefetch_cell(page, mid + 1 + (hi - mid - 1) / 2);
}

// The hints for a page just reached on a descent: its first and last cells, which the
// check of its place reads, and the first probe of its search.
[[gnu::always_inline]] inline void prefetch_descent_cells(const PageBody& page) {
  const std::size_t count = base::load_le<std::uint16_t>(page.data() + OFF_CELL_COUNT);
  if (count == 0) return;
  prefetch_cell(page, 0);
  prefetch_cell(page, count / 2);
  prefetch_cell(page, count - 1);
}

}  // namespace keldorn::page
