/*
 * Joins the results of the two sides of a UNION, INTERSECT or EXCEPT into one result, with or
 * without ALL. combine_set_operation checks that both sides have the same number of columns, merge
 * picks the rows by moving them out of the inputs, and then ORDER BY and OFFSET/LIMIT run over the
 * merged rows. One MergePoll counts the visits to both sides within a merge, so cancellation is
 * noticed at a steady pace. The result takes its columns from the left side.
 */
#include "keldorn-sql/executor/set_operation/combine_set_operation.h"

#include <utility>
#include <vector>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/distinct_set.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/sort_rows.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

// One counter runs through every row the merge visits, in visiting order.
class MergePoll {
 public:
  explicit MergePoll(const buffer::CancelFlag* cancel) : cancel_(cancel) {}
  SqlResult<void> visit() {
    // The flag is read on visits 0, 256, 512 and so on, so even a merge that visits one row looks
    // at it once.
    if (visited_++ % 256 == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

 private:
  const buffer::CancelFlag* cancel_;
  std::uint64_t visited_ = 0;
};

using Keep = bool;

// Moves the left rows that `keep` accepts into the result, in left order.
template <typename Filter>
SqlResult<std::vector<Row>> filter_left(std::vector<Row>& left, MergePoll& poll, Filter keep) {
  std::vector<Row> out;
  for (Row& row : left) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    if (keep(row)) out.push_back(std::move(row));
  }
  return out;
}

SqlResult<std::vector<Row>> merge(const CompoundSelect& compound, QueryResult& left,
                                  QueryResult& right, std::vector<std::uint8_t> collations,
                                  const buffer::CancelFlag* cancel) {
  MergePoll poll(cancel);
  if (compound.op == CompoundOp::Union) {
    if (compound.all) {
      std::vector<Row> out = std::move(left.rows);
      out.reserve(out.size() + right.rows.size());
      for (Row& row : right.rows) {
        if (cancel != nullptr) {
          if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
        }
        out.push_back(std::move(row));
      }
      return out;
    }
    DistinctSet seen(std::move(collations));
    std::vector<Row> out;
    // Left goes first, so the first copy of a duplicate is the one kept and right rows follow in
    // their own order.
    for (std::vector<Row>* side : {&left.rows, &right.rows}) {
      for (Row& row : *side) {
        if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
        if (seen.insert_distinct_row(row)) out.push_back(std::move(row));
      }
    }
    return out;
  }
  if (compound.all) {
    // Copies are matched one for one. With three equal rows on the left and two on the right, take
    // answers true twice and then false, so INTERSECT ALL keeps two rows and EXCEPT ALL keeps one.
    RowCountMap counts(collations);
    for (const Row& row : right.rows) {
      if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
      counts.add(row);
    }
    const bool intersect = compound.op == CompoundOp::Intersect;
    return filter_left(left.rows, poll,
                       [&](const Row& row) -> Keep { return counts.take(row) == intersect; });
  }
  DistinctSet right_rows(collations);
  for (const Row& row : right.rows) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    right_rows.insert_distinct_row(row);
  }
  DistinctSet emitted(std::move(collations));
  const bool intersect = compound.op == CompoundOp::Intersect;
  return filter_left(left.rows, poll, [&](const Row& row) -> Keep {
    // A row enters emitted only after passing the test against the right side, and a repeat fails
    // the insert, so the result holds each distinct row once.
    return right_rows.contains(row) == intersect && emitted.insert_distinct_row(row);
  });
}

}  // namespace

SqlResult<QueryResult> combine_set_operation(const CompoundSelect& compound, QueryResult left,
                                             QueryResult right,
                                             std::span<const std::uint8_t> collations,
                                             const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  if (left.columns.size() != right.columns.size()) {
    return std::unexpected(
        SqlError::compound_column_count_mismatch(left.columns.size(), right.columns.size()));
  }
  std::vector<std::uint8_t> bytes(collations.begin(), collations.end());
  // One byte per column: missing ones become 0 and surplus ones are cut off.
  bytes.resize(left.columns.size(), 0);
  // bytes is passed by copy because the ORDER BY layout needs it again.
  auto rows = merge(compound, left, right, bytes, cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!compound.order_by.empty()) {
    const ColumnMap layout = build_column_map(left.columns, bytes);
    auto sorted = sort_rows(std::move(*rows), compound.order_by, layout, cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    rows = std::move(sorted);
  }
  // Cuts after sorting, since OFFSET and LIMIT count rows in their final order.
  if (auto cut = apply_offset_limit(*rows, compound.offset, compound.limit, cancel); !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return QueryResult{std::move(left.columns), std::move(*rows)};
}

}  // namespace keldorn::sql
