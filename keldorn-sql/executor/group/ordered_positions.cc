/*
 * Sorts the positions 0 to count - 1 with a bottom-up merge sort, leaving the data itself in
 * place. Cancellation is polled at each comparison and can end the sort with an error.
 */
#include "keldorn-sql/executor/group/ordered_positions.h"

#include <algorithm>
#include <numeric>

#include "keldorn-sql/json/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::vector<std::size_t>> stable_sorted_positions(std::size_t count,
                                                            const PositionOrder& order,
                                                            const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  std::vector<std::size_t> from(count), to(count);
  std::iota(from.begin(), from.end(), std::size_t{0});
  for (std::size_t width = 1; width < count; width *= 2) {
    for (std::size_t lo = 0; lo < count; lo += 2 * width) {
      // Clamping handles a short tail: with count 5 and width 2, the run at 4 has an empty right
      // half and is just copied.
      const std::size_t mid = std::min(lo + width, count), hi = std::min(lo + 2 * width, count);
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        if (auto r = poll.step(); !r) return std::unexpected(r.error());
        // The right side wins only when strictly smaller, which keeps ties in their original
        // order.
        to[out++] = order(from[b], from[a]) < 0 ? from[b++] : from[a++];
      }
      while (a < mid) to[out++] = from[a++];
      while (b < hi) to[out++] = from[b++];
    }
    // After the swap `from` holds the latest pass; for a count of 0 or 1 it is still the initial
    // sequence.
    std::swap(from, to);
  }
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  return from;
}

}  // namespace keldorn::sql
