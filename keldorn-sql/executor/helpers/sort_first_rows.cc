/*
 * Orders an array of row positions rather than the rows: a comparator is chosen from the ORDER BY
 * terms, the first `keep` positions are brought into order, and the rows are gathered by those
 * positions at the end. Without an applier there are three ways to compare: a plain column read in
 * place, a collated column through keys cached per row, or evaluated key rows. With an applier the
 * key rows are evaluated through it and merge_sort_rows does the rest. The caller's vector is
 * emptied just before the last step and refilled only on success.
 */
#include "keldorn-sql/executor/helpers/sort_first_rows.h"

#include <fmt/format.h>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/executor/helpers/index_selection.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/executor/helpers/order_key_columns.h"
#include "keldorn-sql/executor/helpers/sort_key_rows.h"
#include "keldorn-sql/executor/helpers/sort_rows.h"
#include "keldorn-sql/executor/helpers/take_rows_in_order.h"

namespace keldorn::sql {

namespace {

// Evaluation and the collation lookup come before the move, because the keys are computed from the
// rows still held in the caller's vector. An out-of-range ordinal is found here only while a row
// is being evaluated, so with no rows it raises no error.
SqlResult<void> sort_first_rows_with_applier(std::vector<Row>& rows, const ColumnMap& columns,
                                             std::span<const OrderByItem> terms, std::uint64_t keep,
                                             const buffer::CancelFlag* cancel,
                                             const SlotSource* applier) {
  auto key_rows = eval_sort_keys(rows, terms, columns, cancel, applier);
  if (!key_rows) return std::unexpected(std::move(key_rows.error()));
  std::vector<std::uint8_t> collations = order_term_collations(terms, columns);
  std::vector<Row> input = std::move(rows);
  auto kept = merge_sort_rows(std::move(input), *key_rows, terms, collations, keep, cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  rows = std::move(*kept);
  return {};
}

}  // namespace

// Entries of `positions` are indexes into `key_rows`, and the span is reordered in place. It need
// not cover every key row.
SqlResult<void> order_prefix_by_key_rows(std::span<std::uint64_t> positions, std::uint64_t keep,
                                         std::span<const Row> key_rows,
                                         std::span<const OrderByItem> terms,
                                         std::span<const std::uint8_t> collations,
                                         const buffer::CancelFlag* cancel) {
  if (auto s = check_key_rows(key_rows, terms.size()); !s) return s;
  // The whole span is checked, not just its first `keep` entries, since any entry may be compared
  // and end up in the prefix. With 3 key rows, position 3 is refused.
  for (std::uint64_t p : positions) {
    if (p >= key_rows.size()) {
      return std::unexpected(
          SqlError::plan(fmt::format("sort position {} has no key row (internal error)", p)));
    }
  }
  CancellationPoll poll(cancel);
  KeyRowOrder order{key_rows, terms, collations};
  return order_first_positions(positions, keep, order, poll);
}

SqlResult<void> sort_first_rows(std::vector<Row>& rows, std::span<const ColumnSchema> columns,
                                std::uint64_t row_width, std::span<const OrderByItem> terms,
                                std::uint64_t keep, const buffer::CancelFlag* cancel,
                                const SlotSource* applier) {
  ColumnMap column_map = build_column_map(columns);
  if (applier != nullptr) {
    return sort_first_rows_with_applier(rows, column_map, terms, keep, cancel, applier);
  }
  // Ordinals count from 0 here and from 1 in the message: with a row width of 3, ordinal 3 is
  // reported as position 4. Testing them before looking at the rows makes a bad ordinal fail even
  // when there are none.
  for (const OrderByItem& term : terms) {
    if (term.output_ordinal && *term.output_ordinal >= row_width) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY position {} out of range", *term.output_ordinal + 1)));
    }
  }
  std::vector<std::uint64_t> positions = identity_positions(rows.size());
  CancellationPoll poll(cancel);
  SqlResult<void> ordered;
  if (auto column = single_key_column(terms, column_map)) {
    // The column was resolved from the layout, not from the rows, so each row's width is confirmed
    // before the comparator is built over that column.
    if (auto s = check_rows_hold_column(rows, *column); !s) return s;
    SingleKeyOrder order{rows, *column, terms[0].descending, effective_nulls_first(terms[0])};
    ordered = order_first_positions(std::span<std::uint64_t>(positions), keep, order, poll);
  } else if (auto collated = collated_key_column(terms, column_map)) {
    auto keys = build_cached_sort_keys(rows, collated->column, collated->collation, cancel);
    if (!keys) return std::unexpected(std::move(keys.error()));
    // The order refers to `keys`, which lives only in this branch, so the positions must be
    // ordered before the branch ends.
    CachedKeyOrder order{rows, *keys, collated->column, terms[0].descending,
                         effective_nulls_first(terms[0])};
    ordered = order_first_positions(std::span<std::uint64_t>(positions), keep, order, poll);
  } else {
    auto key_rows = eval_sort_key_rows(rows, terms, column_map, cancel);
    if (!key_rows) return std::unexpected(std::move(key_rows.error()));
    std::vector<std::uint8_t> collations = order_term_collations(terms, column_map);
    if (auto s = poll.check(); !s) return s;
    // This call polls through a CancellationPoll of its own; the outer `poll` is only checked
    // before and after it.
    ordered = order_prefix_by_key_rows(positions, keep, *key_rows, terms, collations, cancel);
  }
  if (!ordered) return ordered;
  // The last exit that leaves the caller's rows in place. Once they are moved below, a failure
  // while gathering leaves `rows` empty.
  if (auto s = poll.check(); !s) return s;
  std::vector<Row> input = std::move(rows);
  // `keep` is passed on as given, not cut to the row count: 3 rows with a `keep` of 10 hand 10 to
  // the helper.
  auto kept = take_rows_in_order(std::move(input), positions, keep, cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  rows = std::move(*kept);
  return {};
}

}  // namespace keldorn::sql
