/*
 * Merges the results of two SELECTs under UNION, INTERSECT or EXCEPT, with or without ALL, then
 * sorts and cuts the merged rows. The left rows are moved into the output and filtered there, so
 * survivors keep their left-side order until ORDER BY is applied. For INTERSECT and EXCEPT the
 * right side is read completely into a key set or count map before the first left row is judged.
 * Keys are compared under one collation byte per column, and a cancel flag can stop the work with
 * an interrupted error.
 */
#include "keldorn-sql/executor/helpers/combine_set_operation.h"

#include <optional>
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
    // The increment follows the test, so the flag is read at visits 0, 256, 512 and so on; even a
    // short merge reads it once.
    if (visited_++ % 256 == 0 && buffer::is_cancelled(cancel_)) {
      return std::unexpected(interrupted_error());
    }
    return {};
  }

 private:
  const buffer::CancelFlag* cancel_;
  std::uint64_t visited_ = 0;
};

// Keeps, in place and in order, the rows that `keep` accepts.
template <typename Filter>
SqlResult<void> keep_rows(std::vector<Row>& rows, MergePoll& poll, Filter keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    if (!keep(rows[i])) continue;
    // kept never passes i, so a row still to be visited is not overwritten. The test avoids moving
    // a row onto itself, which could empty it.
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
  return {};
}

// The rows of the result are the left side's, filtered in place, then for UNION the
// right side's appended: no second list of rows is built.
SqlResult<std::vector<Row>> merge(const CompoundSelect& compound, QueryResult& left,
                                  QueryResult& right, std::vector<std::uint8_t> collations,
                                  const buffer::CancelFlag* cancel) {
  MergePoll poll(cancel);
  std::vector<Row> out = std::move(left.rows);
  if (compound.op == CompoundOp::Union) {
    std::optional<DistinctSet> seen;
    if (!compound.all) {
      seen.emplace(std::move(collations));
      // The same set goes on to filter the right side, so repeats within either side and across
      // both are dropped: left 1, 1, 2 with right 2, 3 gives 1, 2, 3.
      auto kept =
          keep_rows(out, poll, [&](const Row& row) { return seen->insert_distinct_row(row); });
      if (!kept) return std::unexpected(std::move(kept.error()));
    }
    out.reserve(out.size() + right.rows.size());
    for (Row& row : right.rows) {
      if (cancel != nullptr) {
        if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
      }
      if (!seen || seen->insert_distinct_row(row)) out.push_back(std::move(row));
    }
    return out;
  }
  // Union has returned by now, and whatever is not Intersect is handled as EXCEPT.
  const bool intersect = compound.op == CompoundOp::Intersect;
  if (compound.all) {
    RowCountMap counts(std::move(collations));
    for (const Row& row : right.rows) {
      if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
      counts.add(row);
    }
    // INTERSECT ALL keeps a left row when take answers true and EXCEPT ALL when it answers false.
    // With one counted copy used per match, three left rows against two equal right rows give two
    // and one.
    auto kept = keep_rows(out, poll, [&](const Row& row) { return counts.take(row) == intersect; });
    if (!kept) return std::unexpected(std::move(kept.error()));
    return out;
  }
  // One set holds the right side's keys and then every left key already emitted.
  DistinctSet keys(std::move(collations));
  for (const Row& row : right.rows) {
    if (auto polled = poll.visit(); !polled) return std::unexpected(polled.error());
    keys.insert_key(row);
  }
  SqlResult<void> kept;
  if (intersect) {
    // Sized once the right keys are all in; this branch only looks keys up, so the indexes stay
    // within range. A flag per key lets the first matching left row through and refuses its
    // repeats.
    std::vector<bool> emitted(keys.size(), false);
    kept = keep_rows(out, poll, [&](const Row& row) {
      const std::optional<std::size_t> index = keys.find_key(row);
      if (!index || emitted[*index]) return false;
      emitted[*index] = true;
      return true;
    });
  } else {
    // A key from the right side is already present, so its insertion fails and the row goes. A new
    // left key is inserted as it is kept, which drops its repeats: left 1, 1, 2 against right 2
    // gives 1.
    kept = keep_rows(out, poll, [&](const Row& row) { return keys.insert_key(row).inserted; });
  }
  if (!kept) return std::unexpected(std::move(kept.error()));
  return out;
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
  // Columns without a given collation get 0, and surplus entries are cut off, so the merge and the
  // sort see exactly one byte per column.
  bytes.resize(left.columns.size(), 0);
  auto rows = merge(compound, left, right, bytes, cancel);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!compound.order_by.empty()) {
    // ORDER BY resolves names against the left side's columns, so these must stay in place until
    // the final return moves them out.
    const ColumnMap layout = build_column_map(left.columns, bytes);
    auto sorted = sort_rows(std::move(*rows), compound.order_by, layout, cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
    rows = std::move(sorted);
  }
  // The cut follows the sort, since OFFSET and LIMIT count rows in the final order.
  if (auto cut = apply_offset_limit(*rows, compound.offset, compound.limit, cancel); !cut) {
    return std::unexpected(std::move(cut.error()));
  }
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return QueryResult{std::move(left.columns), std::move(*rows)};
}

}  // namespace keldorn::sql
