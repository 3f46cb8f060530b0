/*
 * Moves rows out of their vector into a new one in the order of the first k positions, marking
 * each source row as taken so that a repeat is caught before a moved-from row could be returned.
 */
#include "keldorn-sql/executor/helpers/take_rows_in_order.h"

#include <fmt/format.h>

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> take_rows_in_order(std::vector<Row> rows,
                                               std::span<const std::uint64_t> positions,
                                               std::size_t k, const buffer::CancelFlag* cancel) {
  // k may exceed the positions given: k = 10 with 3 positions returns 3 rows.
  k = std::min(k, positions.size());
  CancellationPoll poll(cancel);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  std::vector<bool> taken(rows.size(), false);
  std::vector<Row> out;
  out.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    std::uint64_t p = positions[i];
    // The range test must come first, since taken[p] exists only for p below rows.size().
    if (p >= rows.size() || taken[p]) {
      return std::unexpected(SqlError::plan(
          fmt::format("sorted position {} is outside the {} rows or used twice (internal error)", p,
                      rows.size())));
    }
    taken[p] = true;
    out.push_back(std::move(rows[p]));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
