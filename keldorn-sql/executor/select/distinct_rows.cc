/*
 * Removes duplicate rows in one pass, moving the kept rows forward within the same vector and
 * their ORDER BY keys in step with them.
 */
#include "keldorn-sql/executor/select/distinct_rows.h"

#include <utility>

#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
SqlResult<void> keep_distinct_rows(std::vector<Row>& rows, std::vector<Row>* keys,
                                   std::span<const std::uint8_t> collations,
                                   const buffer::CancelFlag* cancel) {
  CancellationPoll poll(cancel);
  if (auto r = poll.check(); !r) return r;
  // Keys whose count differs from the rows are left untouched, since they could not be matched by
  // index.
  const bool with_keys = keys != nullptr && keys->size() == rows.size();
  DistinctSet seen(std::vector<std::uint8_t>(collations.begin(), collations.end()));
  std::size_t out = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto r = poll.step(); !r) return r;
    if (!seen.insert_distinct_row(rows[i])) continue;
    // out never passes i: for rows 5, 5, 7 the 7 moves from slot 2 to slot 1 and the resize leaves
    // two. The test avoids moving a row onto itself.
    if (out != i) {
      rows[out] = std::move(rows[i]);
      if (with_keys) (*keys)[out] = std::move((*keys)[i]);
    }
    ++out;
  }
  rows.resize(out);
  if (with_keys) keys->resize(out);
  return poll.check();
}

void dedupe_output_rows(std::vector<Row>& rows, std::span<const std::uint8_t> collations) {
  (void)keep_distinct_rows(rows, nullptr, collations, nullptr);
}

}  // namespace keldorn::sql
