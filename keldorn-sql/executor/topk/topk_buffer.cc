/*
 * Keeps the k entries of a walk that sort first in a binary max-heap stored in a vector, where the
 * parent of slot i is (i - 1) / 2. An offered entry gets its walk number, is tested against the
 * root, and is then either pushed or written over the root and sifted down. Taking the result
 * empties the heap and sorts positions instead of the items themselves. Heap and final sort use
 * the same order, key first and then ordinal, so no two entries tie.
 */
#include "keldorn-sql/executor/topk/topk_buffer.h"

#include <fmt/format.h>

#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/index_sort.h"

namespace keldorn::sql {

std::weak_ordering cmp_sort_items(std::span<const SortItem> items, std::size_t i, std::size_t j) {
  const SortItem& a = items[i];
  return compare_sort_keys(a.key, items[j].key, a.descending, a.nulls_first, a.collation);
}

// Ordinals are unique within one buffer, so distinct entries with equal keys still have a definite
// order: of two equal keys numbered 3 and 8, the one numbered 8 sorts after.
bool TopKBuffer::after(const SortItem& a, const SortItem& b) const {
  std::weak_ordering r = compare_sort_keys(a.key, b.key, descending_, nulls_first_, collation_);
  if (r != 0) return r > 0;
  return a.ordinal > b.ordinal;
}

bool TopKBuffer::would_keep(const Value& key) const {
  // Must come first: at capacity 0 the size test below fails as well, and front() would then be
  // called on an empty vector.
  if (capacity_ == 0) return false;
  if (items_.size() < capacity_) return true;
  // A later entry with an equal key sorts after the top, so only a strictly smaller key
  // gets in.
  return compare_sort_keys(key, items_.front().key, descending_, nulls_first_, collation_) < 0;
}

void TopKBuffer::offer(Value key, std::span<const std::uint8_t> key_bytes,
                       std::span<const std::uint8_t> value_bytes) {
  // Rejected entries use up a number too, so the ordinal is the position in the walk and not in
  // the buffer.
  std::uint64_t ordinal = seen_++;
  if (!would_keep(key)) return;
  SortItem item{{key_bytes.begin(), key_bytes.end()},
                {value_bytes.begin(), value_bytes.end()},
                std::move(key),
                descending_,
                nulls_first_,
                collation_,
                ordinal};
  if (items_.size() < capacity_) {
    topk_heap_push(std::move(item));
    return;
  }
  // With capacity 3 and heap [9, 5, 2] ascending, offering 4 gives [4, 5, 2], and the sift turns
  // it into [5, 4, 2], with the new largest on top.
  items_.front() = std::move(item);
  topk_heap_sift_down(0);
}

void TopKBuffer::topk_heap_push(SortItem item) {
  items_.push_back(std::move(item));
  std::size_t i = items_.size() - 1;
  while (i > 0) {
    std::size_t parent = (i - 1) / 2;
    if (!after(items_[i], items_[parent])) break;
    std::swap(items_[i], items_[parent]);
    i = parent;
  }
}

void TopKBuffer::topk_heap_sift_down(std::size_t i) {
  const std::size_t n = items_.size();
  for (;;) {
    std::size_t largest = i;
    std::size_t left = 2 * i + 1;
    std::size_t right = left + 1;
    // The later-sorting of the two children has to be the one that moves up, as it becomes the
    // parent of the other.
    if (left < n && after(items_[left], items_[largest])) largest = left;
    if (right < n && after(items_[right], items_[largest])) largest = right;
    if (largest == i) return;
    std::swap(items_[i], items_[largest]);
    i = largest;
  }
}

SqlResult<std::vector<SortItem>> TopKBuffer::take_sorted(const buffer::CancelFlag* cancel) {
  std::vector<SortItem> items = std::move(items_);
  // A moved-from vector has no guaranteed content, so it is cleared to make the buffer really
  // empty.
  items_.clear();
  CancellationPoll poll(cancel);
  std::vector<std::uint64_t> positions = identity_positions(items.size());
  auto order = [&](std::uint64_t a, std::uint64_t b) -> std::weak_ordering {
    std::weak_ordering r = cmp_sort_items(items, a, b);
    if (r != 0) return r;
    return items[a].ordinal <=> items[b].ordinal;
  };
  if (auto s = sort_row_indices(std::span<std::uint64_t>(positions), order, poll); !s) {
    return std::unexpected(std::move(s.error()));
  }
  std::vector<bool> taken(items.size(), false);
  std::vector<SortItem> out;
  out.reserve(items.size());
  for (std::uint64_t p : positions) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    // Items are moved out by position, so a repeated position would return an already emptied
    // item; it is reported as an error instead.
    if (taken[p]) {
      return std::unexpected(SqlError::plan("sort index used once (internal error)"));
    }
    taken[p] = true;
    out.push_back(std::move(items[p]));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
