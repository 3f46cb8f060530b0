// The LIMIT ordering of row positions: bring the k positions that sort first to the
// front and sort them, without sorting the rest. Ties are broken by position, so the
// result is the first k of the full stable sort: rows equal at the cut are kept
// earliest first, on every path.
//
// The selection is a quickselect with three-way partitions around a median-of-three
// pivot and a budget of 2 x (bit length of n) partition steps, after which the range
// left is sorted whole; one poll step per comparison. Like the sort, it stays inside
// the list and ends whatever the comparator answers.
#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {

namespace detail {

template <typename Compare>
SqlResult<std::uint64_t> median_of_three(std::uint64_t a, std::uint64_t b, std::uint64_t c,
                                         Compare& cmp, CancellationPoll& poll) {
  if (auto s = poll.step(); !s) return std::unexpected(s.error());
  if (cmp(b, a) < 0) std::swap(a, b);
  if (auto s = poll.step(); !s) return std::unexpected(s.error());
  if (cmp(c, b) >= 0) return b;
  if (auto s = poll.step(); !s) return std::unexpected(s.error());
  return cmp(c, a) < 0 ? a : c;
}

}  // namespace detail

// Rearranges the positions so that the k that sort first under `cmp` occupy places
// 0 ... k-1 (in no particular order). `cmp` should already break ties (see
// by_order_then_position). Requires 1 <= k <= positions.size().
template <typename Compare>
SqlResult<void> select_first_positions(std::span<std::uint64_t> positions, std::size_t k,
                                       Compare&& cmp, CancellationPoll& poll) {
  if (auto s = poll.check(); !s) return s;
  const std::size_t n = positions.size();
  if (k == 0 || k >= n) return {};
  if (k == 1) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < n; ++i) {
      if (auto s = poll.step(); !s) return s;
      if (cmp(positions[i], positions[best]) < 0) best = i;
    }
    std::swap(positions[0], positions[best]);
    return poll.check();
  }
  const std::size_t target = k - 1;
  std::size_t lo = 0;
  std::size_t hi = n;
  std::size_t budget = 2 * static_cast<std::size_t>(std::bit_width(n));
  while (hi - lo > 1) {
    if (budget == 0) {
      if (auto s = sort_row_indices(positions.subspan(lo, hi - lo), cmp, poll); !s) return s;
      break;
    }
    --budget;
    auto pivot = detail::median_of_three(positions[lo], positions[lo + (hi - lo) / 2],
                                         positions[hi - 1], cmp, poll);
    if (!pivot) return std::unexpected(pivot.error());
    std::size_t before_end = lo;
    std::size_t scan = lo;
    std::size_t after_begin = hi;
    while (scan < after_begin) {
      if (auto s = poll.step(); !s) return s;
      std::weak_ordering r = cmp(positions[scan], *pivot);
      if (r < 0) {
        std::swap(positions[before_end++], positions[scan++]);
      } else if (r > 0) {
        std::swap(positions[scan], positions[--after_begin]);
      } else {
        ++scan;
      }
    }
    if (target < before_end) {
      hi = before_end;
    } else if (target >= after_begin) {
      lo = after_begin;
    } else {
      break;
    }
  }
  return poll.check();
}

// The first k positions in order (places 0 ... k-1), the others after them in no
// particular order. k is clipped to the list; k = n is the full stable sort.
template <typename Compare>
SqlResult<void> order_first_positions(std::span<std::uint64_t> positions, std::size_t k,
                                      Compare& cmp, CancellationPoll& poll) {
  k = std::min(k, positions.size());
  if (k == positions.size()) return sort_row_indices(positions, cmp, poll);
  auto tie_broken = by_order_then_position(cmp);
  if (auto s = select_first_positions(positions, k, tie_broken, poll); !s) return s;
  return sort_row_indices(positions.first(k), tie_broken, poll);
}

}  // namespace keldorn::sql
