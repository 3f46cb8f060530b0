/*
 * Probes a ready-made table of integer keys with each left row and gathers the joined rows in one
 * output vector. The table lists row numbers, not rows, so it has meaning only with the right span
 * it was built from. For joins that keep unmatched right rows, a byte per right row records the
 * matches and a closing pass reads them. An error from the poll drops all rows gathered so far.
 */
#include "keldorn-sql/executor/join/emit_join_rows.h"

#include <cstdint>
#include <utility>

namespace keldorn::sql {

SqlResult<std::vector<Row>> emit_join_rows(std::vector<Row> left, JoinType join_type,
                                           const JoinStep& step, CancellationPoll& poll) {
  const bool pad_left = join_type == JoinType::Left || join_type == JoinType::FullOuter;
  const bool pad_right = join_type == JoinType::Right || join_type == JoinType::FullOuter;
  // Empty unless unmatched right rows must follow, so it may be indexed only under `pad_right`.
  std::vector<std::uint8_t> matched(pad_right ? step.right.size() : 0, 0);
  std::vector<Row> out;
  out.reserve(left.size());
  const auto& rows = step.table->rows;
  for (Row& l : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& key = l[step.left_key];
    const std::vector<std::uint32_t>* partners = nullptr;
    // The tag is tested before `as_integer`; a NULL key leaves `partners` null and takes the
    // unmatched path.
    if (key.tag() == ValueTag::Integer && !rows.empty()) {
      if (auto it = rows.find(key.as_integer()); it != rows.end()) partners = &it->second;
    }
    if (partners == nullptr || partners->empty()) {
      if (pad_left) {
        out.push_back(
            join_row_consuming_left(std::move(l), nullptr, step.right_width, step.projection));
      }
      continue;
    }
    for (std::size_t i = 0; i < partners->size(); ++i) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      const std::uint32_t r = (*partners)[i];
      if (pad_right) matched[r] = 1;
      // The left row is copied for each match but the last, which takes its storage: with partners
      // 2, 5 and 9, rows 2 and 5 copy `l` and row 9 consumes it. Consuming it earlier would leave
      // later matches a moved-from row.
      if (i + 1 < partners->size()) {
        out.push_back(
            join_row_copy(&l, &step.right[r], step.left_width, step.right_width, step.projection));
      } else {
        out.push_back(join_row_consuming_left(std::move(l), &step.right[r], step.right_width,
                                              step.projection));
      }
    }
  }
  if (pad_right) {
    for (std::size_t r = 0; r < step.right.size(); ++r) {
      if (auto s = poll.step(); !s) return std::unexpected(s.error());
      if (matched[r]) continue;
      out.push_back(join_row_copy(nullptr, &step.right[r], step.left_width, step.right_width,
                                  step.projection));
    }
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return out;
}

}  // namespace keldorn::sql
