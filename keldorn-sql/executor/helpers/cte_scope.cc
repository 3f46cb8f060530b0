/*
 * Copies materialised rows one at a time so that a cancelled statement need not wait for a long
 * copy to finish.
 */
#include "keldorn-sql/executor/helpers/cte_scope.h"

#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> clone_rows_interruptible(const std::vector<Row>& rows,
                                                     const buffer::CancelFlag* cancel) {
  if (cancel == nullptr) return rows;
  std::vector<Row> copy;
  copy.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0 && buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    copy.push_back(rows[i]);
  }
  // Catches a cancel raised since the last poll, and is the sole check when there are no rows.
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return copy;
}

}  // namespace keldorn::sql
