// The orderings of a statement's window calls: each a permutation of input row indices
// sorted by the call's PARTITION BY keys (ascending, NULLs first) and then its ORDER BY
// items, split into partitions. Rows are never moved, so results are written back by
// input index. Calls whose keys are all plain column references with the same
// collations and directions share one ordering, computed for the first of them and
// released after the last. Keys are evaluated once per row into a matrix; the sort is
// the engine's own stable, interruptible one.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/eval/eval_context.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct WindowOrdering {
  bool computed = false;
  std::vector<std::uint64_t> sorted_rows;  // position p holds an input row index
  std::vector<Row> keys;                   // per input row: partition keys, then ORDER BY keys
  std::vector<OrderByItem> terms;          // the same terms, with their directions
  std::vector<std::uint8_t> collations;    // one per term
  std::size_t partition_terms = 0;
  std::vector<std::pair<std::size_t, std::size_t>> partitions;  // half-open, in order
  std::size_t last_user = 0;
};

class WindowOrderings {
 public:
  WindowOrderings(std::span<const WindowCall> calls, const ColumnMap& columns);

  // The call's ordering, computed on first use.
  SqlResult<const WindowOrdering*> ordering_of(std::size_t call, std::span<const Row> rows,
                                               const ColumnMap& columns,
                                               const buffer::CancelFlag* cancel,
                                               const SlotSource* applier);

  // Frees the call's ordering when no later call uses it.
  void release_after(std::size_t call);

 private:
  std::span<const WindowCall> calls_;
  std::vector<WindowOrdering> orderings_;
  std::vector<std::size_t> ordering_of_call_;
};

// Whether two key rows are peers: every ORDER BY term compares equal.
bool same_order_keys(const WindowOrdering& ordering, std::span<const Value> a,
                     std::span<const Value> b);

// The peer group of every position of one partition (a slice of sorted_rows).
SqlResult<std::vector<PeerSpan>> peer_group_spans(const WindowOrdering& ordering,
                                                  std::span<const std::uint64_t> positions,
                                                  const buffer::CancelFlag* cancel);

}  // namespace keldorn::sql
