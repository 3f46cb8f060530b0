/*
 * Computes what the sorts compare, always in input order, so that one position addresses both a
 * row and its key. eval_sort_keys walks the rows and calls eval_order_term for each term, and
 * eval_sort_key_rows is the same walk with no applier. build_cached_sort_keys evaluates no terms:
 * it confirms that the rows hold the column, then derives one key from each value there.
 */
#include "keldorn-sql/executor/helpers/sort_key_rows.h"

#include <fmt/format.h>

#include <string>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/parser/sql_text.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

namespace {

using base::ascii_lower;

}  // namespace

// Values are stored in term order, so value t of key row i belongs to terms[t] and rows[i]: 3 rows
// under 2 terms give 3 key rows of 2 values.
SqlResult<std::vector<Row>> eval_sort_keys(std::span<const Row> rows,
                                           std::span<const OrderByItem> terms,
                                           const ColumnMap& columns,
                                           const buffer::CancelFlag* cancel,
                                           const SlotSource* applier) {
  CancellationPoll poll(cancel);
  // Checked outright so that a call with no rows still notices a cancellation.
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  std::vector<Row> key_rows;
  key_rows.reserve(rows.size());
  for (const Row& row : rows) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    Row key_row;
    key_row.reserve(terms.size());
    for (const OrderByItem& term : terms) {
      auto value = eval_order_term(term, row, columns, cancel, applier);
      if (!value) return std::unexpected(std::move(value.error()));
      key_row.push_back(std::move(*value));
    }
    key_rows.push_back(std::move(key_row));
  }
  // Catches a cancellation raised after the last periodic read: with 300 rows, the loop reads the
  // flag at rows 0 and 256 only.
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return key_rows;
}

// An ordinal takes precedence over a name, and a name over the expression. The first two copy a
// value already in the row and use neither `cancel` nor `applier`.
SqlResult<Value> eval_order_term(const OrderByItem& term, std::span<const Value> row,
                                 const ColumnMap& columns, const buffer::CancelFlag* cancel,
                                 const SlotSource* applier) {
  if (term.output_ordinal) {
    std::size_t p = *term.output_ordinal;
    // The bound is this row's actual size, not the number of columns in the map.
    if (p >= row.size()) {
      return std::unexpected(
          SqlError::invalid_value(fmt::format("ORDER BY position {} out of range", p + 1)));
    }
    return row[p];
  }
  if (term.output_name) {
    // The name is lowercased for the lookup, so `Total` and `total` resolve alike, while the error
    // below keeps the spelling of the statement.
    auto position = columns.resolve_column(ascii_lower(*term.output_name));
    if (!position) return std::unexpected(std::move(position.error()));
    // The map and the row arrive separately, so a position that resolves can still lie beyond a
    // shorter row.
    if (*position >= row.size()) {
      return std::unexpected(SqlError::invalid_value(
          fmt::format("ORDER BY column `{}` is outside the row", *term.output_name)));
    }
    return row[*position];
  }
  // The context borrows the column map and the row, and is built afresh for each evaluation, so
  // nothing in it carries over to the next row.
  EvalContext context;
  context.columns = &columns;
  context.row = row;
  context.cancel = cancel;
  return eval_expr(term.expr, EvalCall{context, applier});
}

SqlResult<std::vector<Row>> eval_sort_key_rows(std::span<const Row> rows,
                                               std::span<const OrderByItem> terms,
                                               const ColumnMap& columns,
                                               const buffer::CancelFlag* cancel) {
  return eval_sort_keys(rows, terms, columns, cancel, nullptr);
}

// Stops at the first row that is too narrow: column 2 needs at least 3 values in each row. An
// empty set of rows passes.
SqlResult<void> check_rows_hold_column(std::span<const Row> rows, std::size_t column) {
  for (const Row& row : rows) {
    if (column >= row.size()) {
      return std::unexpected(SqlError::plan(fmt::format(
          "sort column {} is outside a row of {} values (internal error)", column, row.size())));
    }
  }
  return {};
}

SqlResult<std::vector<CachedSortKey>> build_cached_sort_keys(std::span<const Row> rows,
                                                             std::size_t column,
                                                             std::uint8_t collation,
                                                             const buffer::CancelFlag* cancel) {
  // Must come first, because the loop below indexes row[column] with no test of its own.
  if (auto s = check_rows_hold_column(rows, column); !s) return std::unexpected(s.error());
  CancellationPoll poll(cancel);
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  std::vector<CachedSortKey> keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) {
    if (auto s = poll.step(); !s) return std::unexpected(s.error());
    keys.push_back(cached_sort_key(row[column], collation));
  }
  if (auto s = poll.check(); !s) return std::unexpected(s.error());
  return keys;
}

}  // namespace keldorn::sql
