// The engine's own sort of row positions: stable, interruptible, and safe under
// comparators that are not strict weak orderings. The value orders treat a NaN as
// equal to every number and compare Integer with Real through a double, so no
// standard sort, selection or heap may ever see them; every row sort of the executor
// goes through here instead.
//
// Shape: runs of 1024 positions are sorted one by one (insertion sort of chunks of at
// most 20, then the same merge code inside the run), then merged bottom-up with
// doubling widths from 1024. Every comparison takes one step of the caller's
// CancellationPoll, so a set flag is seen within 256 comparisons; the flag is also read
// before the sort, after each run and after each merge pass. Whatever a comparator
// answers, every index stays inside the list and the result is a permutation.
//
// A comparator is called as cmp(std::uint64_t a, std::uint64_t b) and answers a
// std::weak_ordering for the rows or items at those positions.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::size_t kSortRunLength = 1024;
inline constexpr std::size_t kInsertionSortMax = 20;

// An element moves left past strictly greater elements only, so ties keep their order.
template <typename Compare>
SqlResult<void> insertion_sort_keys(std::span<std::uint64_t> run, Compare& cmp,
                                    CancellationPoll& poll) {
  for (std::size_t i = 1; i < run.size(); ++i) {
    std::uint64_t moving = run[i];
    std::size_t j = i;
    while (j > 0) {
      if (auto s = poll.step(); !s) return s;
      if (cmp(moving, run[j - 1]) >= 0) break;
      run[j] = run[j - 1];
      --j;
    }
    run[j] = moving;
  }
  return {};
}

// One bottom-up pass: neighbouring sorted runs of `width` in `source` are merged into
// the same places of `destination`. The right element is taken only when it is
// strictly less, so ties keep the left run first.
template <typename Compare>
SqlResult<void> merge_index_runs(std::span<const std::uint64_t> source,
                                 std::span<std::uint64_t> destination, std::size_t width,
                                 Compare& cmp, CancellationPoll& poll) {
  const std::size_t n = source.size();
  for (std::size_t begin = 0; begin < n; begin += 2 * width) {
    std::size_t left = begin;
    const std::size_t left_end = std::min(begin + width, n);
    std::size_t right = left_end;
    const std::size_t right_end = std::min(begin + 2 * width, n);
    std::size_t out = begin;
    while (left < left_end && right < right_end) {
      if (auto s = poll.step(); !s) return s;
      if (cmp(source[right], source[left]) < 0) {
        destination[out++] = source[right++];
      } else {
        destination[out++] = source[left++];
      }
    }
    while (left < left_end) destination[out++] = source[left++];
    while (right < right_end) destination[out++] = source[right++];
  }
  return {};
}

namespace detail {

// Bottom-up merging of `positions`, whose runs of `width` are sorted, through `scratch`
// (same length); `boundary_reads` reads the flag after each pass.
template <typename Compare>
SqlResult<void> merge_all_runs(std::span<std::uint64_t> positions, std::span<std::uint64_t> scratch,
                               std::size_t width, Compare& cmp, CancellationPoll& poll,
                               bool boundary_reads) {
  std::span<std::uint64_t> source = positions;
  std::span<std::uint64_t> destination = scratch;
  while (width < positions.size()) {
    if (auto s = merge_index_runs<Compare>(source, destination, width, cmp, poll); !s) return s;
    std::swap(source, destination);
    width *= 2;
    if (boundary_reads) {
      if (auto s = poll.check(); !s) return s;
    }
  }
  if (source.data() != positions.data()) std::copy(source.begin(), source.end(), positions.begin());
  return {};
}

// One run of at most kSortRunLength positions.
template <typename Compare>
SqlResult<void> sort_index_runs(std::span<std::uint64_t> run, std::span<std::uint64_t> scratch,
                                Compare& cmp, CancellationPoll& poll) {
  for (std::size_t begin = 0; begin < run.size(); begin += kInsertionSortMax) {
    std::size_t length = std::min(kInsertionSortMax, run.size() - begin);
    if (auto s = insertion_sort_keys(run.subspan(begin, length), cmp, poll); !s) return s;
  }
  if (run.size() <= kInsertionSortMax) return {};
  return merge_all_runs(run, scratch.first(run.size()), kInsertionSortMax, cmp, poll, false);
}

}  // namespace detail

// Sorts the positions in place, stable. An error is Interrupted; the positions are
// then in no particular order (still a permutation).
template <typename Compare>
SqlResult<void> sort_row_indices(std::span<std::uint64_t> positions, Compare&& cmp,
                                 CancellationPoll& poll) {
  if (auto s = poll.check(); !s) return s;
  const std::size_t n = positions.size();
  if (n < 2) return {};
  std::vector<std::uint64_t> scratch(n > kInsertionSortMax ? n : 0);
  std::span<std::uint64_t> scratch_span(scratch);
  for (std::size_t begin = 0; begin < n; begin += kSortRunLength) {
    std::size_t length = std::min(kSortRunLength, n - begin);
    auto run_scratch = length > kInsertionSortMax ? scratch_span.subspan(begin, length)
                                                  : std::span<std::uint64_t>();
    if (auto s = detail::sort_index_runs(positions.subspan(begin, length), run_scratch, cmp, poll);
        !s) {
      return s;
    }
    if (auto s = poll.check(); !s) return s;
  }
  if (n <= kSortRunLength) return {};
  return detail::merge_all_runs(positions, scratch_span, kSortRunLength, cmp, poll, true);
}

// Positions 0 ... n-1.
inline std::vector<std::uint64_t> identity_positions(std::size_t n) {
  std::vector<std::uint64_t> positions(n);
  for (std::size_t i = 0; i < n; ++i) positions[i] = i;
  return positions;
}

// The items in ascending order of `key(item)`, stable, each key computed per
// comparison. The keys' own <=> must be a strict weak order (strings, integers, tuples
// of them; never the SQL value order, which is not one). Without a flag an insertion
// sort for at most kInsertionSortMax items and the standard stable sort beyond; with
// one the interruptible sort of the positions, then each item moved once into place
// with a poll before every kStepsPerRead-th and a flag read after the last. Both give
// the same order; on Interrupted the items are dropped.
template <typename T, typename Key>
SqlResult<std::vector<T>> sort_by_cached_keys(std::vector<T> items, Key key,
                                              const buffer::CancelFlag* cancel) {
  auto less = [&key](const T& a, const T& b) { return key(a) < key(b); };
  if (cancel == nullptr) {
    if (items.size() <= kInsertionSortMax) {
      for (std::size_t i = 1; i < items.size(); ++i) {
        for (std::size_t j = i; j > 0 && less(items[j], items[j - 1]); --j) {
          std::swap(items[j], items[j - 1]);
        }
      }
    } else {
      std::stable_sort(items.begin(), items.end(), less);
    }
    return items;
  }
  CancellationPoll poll(cancel);
  std::vector<std::uint64_t> positions = identity_positions(items.size());
  auto compare = [&](std::uint64_t a, std::uint64_t b) -> std::weak_ordering {
    return key(items[a]) <=> key(items[b]);
  };
  if (auto sorted = sort_row_indices(positions, compare, poll); !sorted) {
    return std::unexpected(std::move(sorted.error()));
  }
  std::vector<T> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i % CancellationPoll::kStepsPerRead == 0) {
      if (auto s = poll.check(); !s) return std::unexpected(std::move(s.error()));
    }
    out.push_back(std::move(items[positions[i]]));
  }
  if (auto s = poll.check(); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// The comparator with ties broken by position: a total order over positions whenever
// `cmp` is a strict weak ordering, so a selection or heap under it keeps, of rows equal
// at a cut, the earliest ones, exactly as the full stable sort does.
template <typename Compare>
auto by_order_then_position(Compare& cmp) {
  return [&cmp](std::uint64_t a, std::uint64_t b) -> std::weak_ordering {
    std::weak_ordering r = cmp(a, b);
    if (r != 0) return r;
    return a <=> b;
  };
}

}  // namespace keldorn::sql
