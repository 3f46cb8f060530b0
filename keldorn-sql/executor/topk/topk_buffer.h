// The candidates of the top-k strategy: the entries seen so far that may be among the
// first k, held as copies of their encoded key and row bytes with the decoded ORDER BY
// key. The buffer is a bounded binary max-heap (the entry that sorts last on top)
// ordered by the key under the plan's flags and collation, ties broken by walk order:
// an entry equal to the top of a full buffer comes later in the walk and so never
// enters, and the entries kept are exactly the first k of the full stable sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/types/sql_error.h"
#include "keldorn-sql/types/value.h"

namespace keldorn::sql {

struct SortItem {
  std::vector<std::uint8_t> key_bytes;
  std::vector<std::uint8_t> value_bytes;
  Value key;
  bool descending = false;
  bool nulls_first = true;
  std::uint8_t collation = 0;
  // Position in the walk: the tie-break that keeps the earliest of equal keys.
  std::uint64_t ordinal = 0;
};

// Item i against item j by key, with item i's flags and collation; equal keys Equal.
std::weak_ordering cmp_sort_items(std::span<const SortItem> items, std::size_t i, std::size_t j);

class TopKBuffer {
 public:
  TopKBuffer(std::uint64_t capacity, bool descending, bool nulls_first, std::uint8_t collation)
      : capacity_(capacity),
        descending_(descending),
        nulls_first_(nulls_first),
        collation_(collation) {}

  // Whether an entry with this key, seen now, would be kept (always while not full).
  bool would_keep(const Value& key) const;
  // Keeps the entry when would_keep says so (replacing the top of a full buffer).
  void offer(Value key, std::span<const std::uint8_t> key_bytes,
             std::span<const std::uint8_t> value_bytes);

  std::size_t size() const { return items_.size(); }
  // The kept entries in ORDER BY order (earliest first among equal keys), through the
  // engine's sort; Interrupted when the flag is seen set.
  SqlResult<std::vector<SortItem>> take_sorted(const buffer::CancelFlag* cancel);

 private:
  // Item a sorts after item b (key, then walk order).
  bool after(const SortItem& a, const SortItem& b) const;
  // Appends the item and moves it up to its place in the heap.
  void topk_heap_push(SortItem item);
  // Moves the item at `i` down to its place in the heap.
  void topk_heap_sift_down(std::size_t i);

  std::uint64_t capacity_;
  bool descending_;
  bool nulls_first_;
  std::uint8_t collation_;
  std::uint64_t seen_ = 0;
  std::vector<SortItem> items_;
};

}  // namespace keldorn::sql
