/*
 * Sorts materialised rows by ordering their positions and then gathering the rows in that order.
 * sort_rows picks the comparison itself and orders every row. merge_sort_rows is handed key rows
 * evaluated beforehand and settles only the first `k` positions. Both take the rows by value, so
 * on an error they are gone.
 */
#include "keldorn-sql/executor/helpers/sort_rows.h"

#include <fmt/format.h>

#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/executor/helpers/index_selection.h"
#include "keldorn-sql/types/index_sort.h"
#include "keldorn-sql/executor/helpers/order_comparators.h"
#include "keldorn-sql/executor/helpers/order_key_columns.h"
#include "keldorn-sql/executor/helpers/sort_key_rows.h"
#include "keldorn-sql/executor/helpers/take_rows_in_order.h"

namespace keldorn::sql {

SqlResult<std::vector<Row>> sort_rows(std::vector<Row> rows, std::span<const OrderByItem> terms,
                                      const ColumnMap& result_columns,
                                      const buffer::CancelFlag* cancel) {
  // Ordinals are tested against the result columns before the empty return below, so a bad one
  // fails even when there are no rows.
  for (const OrderByItem& term : terms) {
    if (term.output_ordinal && *term.output_ordinal >= result_columns.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY position {} out of range", *term.output_ordinal + 1)));
    }
  }
  // Returns before the cancellation flag is consulted.
  if (rows.empty()) return rows;
  std::vector<std::uint64_t> positions = identity_positions(rows.size());
  CancellationPoll poll(cancel);
  SqlResult<void> sorted;
  // The same cases in the same order as in sort_first_rows. The two must stay in step, or a LIMIT
  // would no longer keep the first rows of the full sort. Both column cases take direction and
  // NULL placement from terms[0], the only term they compare by.
  if (auto column = single_key_column(terms, result_columns)) {
    if (auto s = check_rows_hold_column(rows, *column); !s) return std::unexpected(s.error());
    SingleKeyOrder order{rows, *column, terms[0].descending, effective_nulls_first(terms[0])};
    sorted = sort_row_indices(positions, order, poll);
  } else if (auto collated = collated_key_column(terms, result_columns)) {
    auto keys = build_cached_sort_keys(rows, collated->column, collated->collation, cancel);
    if (!keys) return std::unexpected(std::move(keys.error()));
    CachedKeyOrder order{rows, *keys, collated->column, terms[0].descending,
                         effective_nulls_first(terms[0])};
    sorted = sort_row_indices(positions, order, poll);
  } else {
    auto key_rows = eval_sort_key_rows(rows, terms, result_columns, cancel);
    if (!key_rows) return std::unexpected(std::move(key_rows.error()));
    std::vector<std::uint8_t> collations = order_term_collations(terms, result_columns);
    // Borrows `key_rows` and `collations`, so the sort has to run inside this branch.
    KeyRowOrder order{*key_rows, terms, collations};
    sorted = sort_row_indices(positions, order, poll);
  }
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  // Read before the call, because arguments are evaluated in no fixed order and `rows` might
  // already have been moved from when its size was taken.
  std::size_t n = rows.size();
  return take_rows_in_order(std::move(rows), positions, n, cancel);
}

SqlResult<std::vector<Row>> merge_sort_rows(std::vector<Row> rows, std::span<const Row> key_rows,
                                            std::span<const OrderByItem> terms,
                                            std::span<const std::uint8_t> collations, std::size_t k,
                                            const buffer::CancelFlag* cancel) {
  // A position indexes both lists, so their lengths must match: 4 key rows for 5 rows would leave
  // position 4 without a key.
  if (key_rows.size() != rows.size()) {
    return std::unexpected(SqlError::plan(fmt::format(
        "{} sort key rows for {} rows (internal error)", key_rows.size(), rows.size())));
  }
  if (auto s = check_key_rows(key_rows, terms.size()); !s) return std::unexpected(s.error());
  std::vector<std::uint64_t> positions = identity_positions(rows.size());
  CancellationPoll poll(cancel);
  KeyRowOrder order{key_rows, terms, collations};
  if (auto s = order_first_positions(std::span<std::uint64_t>(positions), k, order, poll); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // Passes the same `k` as the ordering above, since the order of the positions after the first
  // `k` is not settled.
  return take_rows_in_order(std::move(rows), positions, k, cancel);
}

}  // namespace keldorn::sql
