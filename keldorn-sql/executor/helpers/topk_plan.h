// The plan of the top-k strategy: one ORDER BY column, LIMIT + OFFSET rows kept, and at
// most one predicate pushed down from the WHERE clause, tested on each stored entry's
// bytes. Made by plan_topk, read by the drivers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldorn-sql/planner/key_predicate.h"

namespace keldorn::sql {

struct TopKPlan {
  KeySource key_source = KeySource::Key;
  // The component within the primary key (Key) or the physical slot in the row (Row).
  std::size_t key_position = 0;
  // The whole WHERE clause, pushed down; empty: there is no WHERE.
  PushedPredicate filter;
  // The ORDER BY column's position in the table.
  std::size_t column = 0;
  std::size_t key_column_count = 0;
  // LIMIT + max(OFFSET, 0), or 0 when LIMIT <= 0.
  std::uint64_t k = 0;
  bool integer_key = false;
  bool descending = false;
  bool nulls_first = true;  // already resolved from the written option and DESC
  std::uint8_t collation = 0;
};

}  // namespace keldorn::sql
