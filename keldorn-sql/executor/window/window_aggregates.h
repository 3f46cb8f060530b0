// COUNT, SUM, AVG, MIN and MAX over each row's frame of one partition, by the cheapest
// of four walks the frame allows: one accumulator for a frame covering the partition;
// a growing one for frames whose end never moves back (running totals, RANGE up to the
// current peer group); a sliding one that retracts what leaves a ROWS frame (a Real is
// retracted only when it is the sum's only Real, else the frame is summed afresh, so a
// sliding sum equals a fresh one); and for MIN and MAX over a sliding ROWS frame a
// monotonic deque when the values order consistently. Any other frame is summed per
// row. Integers sum in 128 bits; a total outside 64 bits fails. Every loop polls the
// cancellation flag every 256 steps.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "keldorn-buffer/cancel_flag.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/types/row.h"
#include "keldorn-sql/types/sql_error.h"

namespace keldorn::sql {

struct WindowAggregateInput {
  std::string_view name;          // upper case
  bool has_argument = false;      // COUNT without one counts rows
  std::span<const Value> values;  // argument per partition position (window order)
  const ResolvedFrame* frame = nullptr;
  std::span<const PeerSpan> peers;  // per position; read for RANGE frames only
  std::uint8_t collation = 0;       // MIN and MAX of texts
  const buffer::CancelFlag* cancel = nullptr;
};

// One value per partition position.
SqlResult<std::vector<Value>> window_aggregate(const WindowAggregateInput& input);

}  // namespace keldorn::sql
