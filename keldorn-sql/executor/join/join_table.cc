/*
 * Builds the lookup table for one JOIN clause's inner rows and joins left rows through its integer
 * form. The build tries an integer map first and falls back to the general key table when an inner
 * key is of another kind. The map stores positions in the inner span, so the emit step needs the
 * same inner rows in the same order as the build saw.
 */
#include "keldorn-sql/executor/join/join_table.h"

#include <utility>

#include "keldorn-sql/executor/join/join_type_rows.h"

namespace keldorn::sql {
namespace {

// The integer map, or none when an inner key is neither NULL nor Integer.
SqlResult<std::optional<IntegerMap>> integer_map(std::span<const Row> inner, std::size_t key,
                                                 CancellationPoll& poll) {
  IntegerMap map;
  map.right_key = key;
  map.rows.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& v = inner[i][key];
    // A NULL key equals nothing, so its row gets no entry. A RIGHT or FULL join still emits the
    // row at the end, because nothing ever sets its matched flag.
    if (v.is_null()) continue;
    // An empty optional is a success that sends the caller to the general table; the error return
    // above ends the whole build.
    if (v.tag() != ValueTag::Integer) return std::nullopt;
    // The scan runs in row order, so each list ascends: inner keys 5, NULL, 5 leave the list 0, 2
    // under key 5.
    map.rows[v.as_integer()].push_back(static_cast<std::uint32_t>(i));
  }
  return map;
}

}  // namespace

SqlResult<JoinTable> build_join_table(std::span<const Row> inner, const JoinSpec& spec,
                                      const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (!spec.keys_decide || spec.key_pairs.empty()) return JoinTable{};
  CancellationPoll poll(cancel);
  if (spec.key_pairs.size() == 1) {
    auto map = integer_map(inner, spec.key_pairs.front().right, poll);
    if (!map) return std::unexpected(std::move(map.error()));
    if (*map) {
      if (auto checked = poll.check(); !checked) return std::unexpected(checked.error());
      return JoinTable{std::move(**map)};
    }
  }
  auto table = prepare_join_keys(inner, spec.key_spec(), poll);
  if (!table) return std::unexpected(std::move(table.error()));
  return JoinTable{std::move(*table)};
}

SqlResult<std::vector<Row>> emit_join_rows(std::vector<Row> left, std::span<const Row> inner,
                                           const IntegerMap& map, const IntegerJoinShape& shape,
                                           CancellationPoll& poll) {
  const JoinOutputLimit limit(shape.output, shape.left_width, shape.right_width,
                              shape.output_byte_limit);
  std::vector<Row> out;
  out.reserve(left.size());
  // One flag per inner row, or none when unmatched inner rows are not emitted; an empty vector
  // also switches off the marking and the closing loop.
  std::vector<bool> matched(pads_right(shape.join_type) ? inner.size() : 0, false);
  for (Row& row : left) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    const Value& key = row[shape.left_key];
    const std::vector<std::uint32_t>* rows = nullptr;
    if (!key.is_null()) {
      auto found = map.rows.find(key.as_integer());
      if (found != map.rows.end()) rows = &found->second;
    }
    if (rows == nullptr) {
      if (pads_left(shape.join_type)) {
        out.push_back(project_join_row_consuming_left(std::move(row), nullptr, shape.right_width,
                                                      shape.output));
      }
      continue;
    }
    // The count is tested before the matches are built, so a heavily repeated key is refused
    // before its rows take memory. With 10 rows out and 3 matches the limit is asked about 13.
    if (auto admitted = limit.admit_count(std::uint64_t{out.size()} + rows->size()); !admitted) {
      return std::unexpected(std::move(admitted.error()));
    }
    if (!matched.empty()) {
      for (std::uint32_t r : *rows) matched[r] = true;
    }
    // The last match takes the left row itself.
    for (std::size_t i = 0; i + 1 < rows->size(); ++i) {
      out.push_back(project_join_row(&row, &inner[(*rows)[i]], shape.left_width, shape.right_width,
                                     shape.output));
    }
    // This move must follow the copies above, which still read the left row. A map entry is
    // created together with its first row number, so the list has a last element.
    out.push_back(project_join_row_consuming_left(std::move(row), &inner[rows->back()],
                                                  shape.right_width, shape.output));
  }
  for (std::size_t r = 0; r < matched.size(); ++r) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    if (!matched[r]) {
      out.push_back(
          project_join_row(nullptr, &inner[r], shape.left_width, shape.right_width, shape.output));
    }
  }
  if (auto checked = poll.check(); !checked) return std::unexpected(checked.error());
  return out;
}

}  // namespace keldorn::sql
