// The plan of the top-k strategy: one ORDER BY column, LIMIT + OFFSET rows kept, and
// an optional WHERE clause on the stored entry. Made by plan_topk, read by the drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace keldorn::sql {

enum class KeySource : std::uint8_t { Key = 0, Row = 1 };

class StoredEntryFilter;

struct TopKPlan {
  KeySource key_source = KeySource::Key;
  // The component within the primary key (Key) or the physical slot in the row (Row).
  std::size_t key_position = 0;
  // The WHERE clause on each stored entry; none: every entry passes. Shared by the
  // plan's copies, which walk one at a time.
  std::shared_ptr<const StoredEntryFilter> where_filter;
  // The ORDER BY column's position in the table.
  std::size_t key_column = 0;
  std::size_t key_column_count = 0;
  // LIMIT + max(OFFSET, 0), or 0 when LIMIT <= 0.
  std::uint64_t k = 0;
  bool integer_key = false;
  bool descending = false;
  bool nulls_first = true;  // already resolved from the written option and DESC
  std::uint8_t collation = 0;
};

}  // namespace keldorn::sql
