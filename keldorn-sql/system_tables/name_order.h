// The order every catalog system table lists its items in: names compared bytewise
// (unsigned bytes of the common prefix, the shorter text first on equality) — neither a
// collation nor the SQL value order. The sort is stable. Without a cancellation flag
// it is an insertion sort for at most 20 items and the standard stable sort beyond;
// with one it is the executor's interruptible index sort over the item positions,
// after which the items are taken in order with a poll before every 256th. Both give
// the same order (sort_by_cached_keys).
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

// `key(item)` gives a std::string_view, or a tuple of them compared in turn; the
// standard comparisons of std::string_view are bytewise over unsigned bytes.
template <typename T, typename Key>
SqlResult<std::vector<T>> sort_by_name(std::vector<T> items, Key key,
                                       const buffer::CancelFlag* cancel) {
  return sort_by_cached_keys(std::move(items), key, cancel);
}

}  // namespace keldorn::sql
