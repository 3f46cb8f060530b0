// The order every catalog system table lists its items in: names compared bytewise
// (unsigned bytes of the common prefix, the shorter text first on equality) — neither a
// collation nor the SQL value order. The sort is stable. Without a cancellation flag
// it is an insertion sort for at most 20 items and the standard stable sort beyond;
// with one it is the executor's interruptible index sort over the item positions,
// after which the items are taken in order with a poll before every 256th. Both give
// the same order.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/index_sort.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

inline constexpr std::size_t kNameOrderInsertionMax = 20;

// `key(item)` gives a std::string_view, or a tuple of them compared in turn; the
// standard comparisons of std::string_view are bytewise over unsigned bytes.
template <typename T, typename Key>
SqlResult<std::vector<T>> sort_by_name(std::vector<T> items, Key key,
                                       const buffer::CancelFlag* cancel) {
  auto less = [&key](const T& a, const T& b) { return key(a) < key(b); };
  if (cancel == nullptr) {
    if (items.size() <= kNameOrderInsertionMax) {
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
  return out;
}

}  // namespace keldorn::sql
