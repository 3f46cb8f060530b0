/*
 * Carries materialised input rows through the later stages of a SELECT. execute_group_by is the
 * entry: it expands the output columns, checks ORDER BY positions, applies WHERE if that is still
 * due, and then hands the rows to the windowed, the aggregated, the distinct or the plain path.
 * The plain path sorts before it projects, unless ORDER BY names an output column, in which case
 * the projected values are needed as sort keys first. Rows are passed along by move, and the long
 * loops here look at the cancel flag every 256 rows.
 */
#include "keldorn-sql/executor/helpers/select_pipeline.h"

#include <algorithm>
#include <limits>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/eval_expr.h"
#include "keldorn-sql/executor/helpers/evaluate_aggregates.h"
#include "keldorn-sql/executor/helpers/evaluate_window_functions.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/sort_first_rows.h"
#include "keldorn-sql/executor/helpers/sort_rows.h"
#include "keldorn-sql/executor/select/distinct_select.h"
#include "keldorn-sql/executor/select/select_list.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/not_available.h"

namespace keldorn::sql {
namespace {

SqlResult<void> poll(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

bool refers_to_output(const OrderByItem& item) {
  return item.output_name.has_value() || item.output_ordinal.has_value();
}

// A window function shows up only when windows are counted with the aggregates.
SqlError position_out_of_range(std::size_t ordinal) {
  // Ordinals are held from zero but reported from one, so a stored 4 reads as position 5.
  return SqlError::invalid_value(fmt::format("ORDER BY position {} out of range", ordinal + 1));
}

// Called before WHERE is evaluated, so a bad position is reported ahead of any error from the
// rows, and for the windowed, aggregated and distinct paths as well.
SqlResult<void> check_ordinals(const SelectStmt& stmt, const OutputColumns& output) {
  for (const OrderByItem& item : stmt.order_by) {
    if (item.output_ordinal && *item.output_ordinal >= output.names.size()) {
      return std::unexpected(position_out_of_range(*item.output_ordinal));
    }
  }
  return {};
}

// OFFSET + LIMIT: how many leading rows of the ordered result are wanted; none without
// a LIMIT.
SqlResult<std::optional<std::uint64_t>> rows_wanted(const SelectStmt& stmt,
                                                    const buffer::CancelFlag* cancel) {
  if (!stmt.limit) return std::optional<std::uint64_t>();
  auto limit = eval_row_count_limit(*stmt.limit, cancel);
  if (!limit) return std::unexpected(std::move(limit.error()));
  std::uint64_t k = *limit;
  if (stmt.offset) {
    auto offset = eval_row_count_limit(*stmt.offset, cancel);
    if (!offset) return std::unexpected(std::move(offset.error()));
    // The sum saturates instead of wrapping: LIMIT 10 OFFSET 5 wants 15 rows, and an offset too
    // large to add gives the maximum, which callers then cut to the number of rows. A wrapped sum
    // would keep far too few.
    k = *offset > std::numeric_limits<std::uint64_t>::max() - k
            ? std::numeric_limits<std::uint64_t>::max()
            : k + *offset;
  }
  return std::optional<std::uint64_t>(k);
}

// Has three outcomes: a position for an item that names an output column, an empty optional for
// one that is an expression of its own, and an error for a position out of range or a name that
// matches no column or more than one.
SqlResult<std::optional<std::size_t>> output_position(const OrderByItem& item,
                                                      const OutputColumns& output) {
  if (item.output_ordinal) {
    if (*item.output_ordinal >= output.names.size()) {
      return std::unexpected(position_out_of_range(*item.output_ordinal));
    }
    return std::optional<std::size_t>(*item.output_ordinal);
  }
  if (!item.output_name) return std::optional<std::size_t>();
  // Only the wanted name is lowered here, so the match relies on output.keys being in lower case
  // already.
  const std::string key = base::ascii_lower(*item.output_name);
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < output.keys.size(); ++i) {
    if (output.keys[i] != key) continue;
    if (found) return std::unexpected(SqlError::ambiguous_column(key));
    found = i;
  }
  if (!found) return std::unexpected(SqlError::column_not_found(key));
  return found;
}

// ORDER BY naming output columns: the key rows are made after projection.
SqlResult<std::vector<Row>> order_projected(std::vector<Row> rows, const SelectRowsContext& ctx,
                                            const ColumnMap& input_map,
                                            const OutputColumns& output) {
  const SelectStmt& stmt = *ctx.stmt;
  // Parallel to stmt.order_by, as are the collations and the values within each key row; an empty
  // position marks an item evaluated on the input row.
  std::vector<std::optional<std::size_t>> positions;
  std::vector<std::uint8_t> collations;
  for (const OrderByItem& item : stmt.order_by) {
    auto position = output_position(item, output);
    if (!position) return std::unexpected(std::move(position.error()));
    positions.push_back(*position);
    std::uint8_t collation = 0;
    // An output column brings its own collation. For an expression an explicit one wins, then one
    // derived from the input columns, and 0 is used when neither exists.
    if (*position) {
      collation = **position < output.collations.size() ? output.collations[**position] : 0;
    } else {
      collation = explicit_collation(item.expr);
      if (collation == kNoCollation) collation = derived_collation(item.expr, input_map);
      if (collation == kNoCollation) collation = 0;
    }
    collations.push_back(collation);
  }
  // Keys are filled in two passes because the two sorts of item need different rows. For ORDER BY
  // total, price + 1 with price 7, this pass makes {NULL, 8}, and the NULL only holds the place
  // until the projected total is written over it.
  std::vector<Row> keys(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0) {
      if (auto polled = poll(ctx.cancel); !polled) return std::unexpected(polled.error());
    }
    EvalContext context;
    context.columns = &input_map;
    context.row = rows[i];
    context.cancel = ctx.cancel;
    keys[i].reserve(positions.size());
    for (std::size_t j = 0; j < positions.size(); ++j) {
      if (positions[j]) {
        keys[i].push_back(Value::null());
        continue;
      }
      auto value = eval_expr(stmt.order_by[j].expr, EvalCall{context, ctx.applier});
      if (!value) return std::unexpected(std::move(value.error()));
      keys[i].push_back(std::move(*value));
    }
  }
  // Passing rows as an lvalue picks the overload that borrows them. Every row is projected,
  // including those LIMIT will drop, since any of them may sort first.
  auto projected = project_select_items(rows, stmt.columns, ctx.input_columns, input_map,
                                        ctx.cancel, ctx.applier);
  if (!projected) return std::unexpected(std::move(projected.error()));
  // The keys now hold all that was needed from the input, so its values are released before the
  // sort.
  rows.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < positions.size(); ++j) {
      // Where the projected row is too short for the position, the key stays NULL.
      if (positions[j] && *positions[j] < (*projected)[i].size()) {
        keys[i][j] = (*projected)[i][*positions[j]];
      }
    }
  }
  auto wanted = rows_wanted(stmt, ctx.cancel);
  if (!wanted) return std::unexpected(std::move(wanted.error()));
  // Only the leading rows have to be in order: LIMIT 10 OFFSET 5 over 100 rows asks the sort for
  // 15, and the cut below then skips the first 5 of them.
  std::size_t k = projected->size();
  if (*wanted && **wanted < k) k = static_cast<std::size_t>(**wanted);
  auto sorted =
      merge_sort_rows(std::move(*projected), keys, stmt.order_by, collations, k, ctx.cancel);
  if (!sorted) return std::unexpected(std::move(sorted.error()));
  auto cut = apply_offset_limit(*sorted, stmt.offset, stmt.limit, ctx.cancel);
  if (!cut) return std::unexpected(std::move(cut.error()));
  return std::move(*sorted);
}

SqlResult<std::vector<Row>> plain_pipeline(std::vector<Row> rows, const SelectRowsContext& ctx,
                                           const ColumnMap& input_map,
                                           const OutputColumns& output) {
  const SelectStmt& stmt = *ctx.stmt;
  // One item that names an output column sends the whole ORDER BY through the projecting path,
  // because the keys of a row are compared together.
  if (std::any_of(stmt.order_by.begin(), stmt.order_by.end(), refers_to_output)) {
    return order_projected(std::move(rows), ctx, input_map, output);
  }
  if (!stmt.order_by.empty()) {
    auto wanted = rows_wanted(stmt, ctx.cancel);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    std::uint64_t keep = rows.size();
    if (*wanted && **wanted < keep) keep = **wanted;
    // With LIMIT 0 and no offset, or with no input, there is nothing to put in order, so the sort
    // and its key expressions are skipped.
    if (keep == 0) {
      rows.clear();
    } else {
      auto sorted = sort_first_rows(rows, ctx.input_columns, ctx.row_width, stmt.order_by, keep,
                                    ctx.cancel, ctx.applier);
      if (!sorted) return std::unexpected(std::move(sorted.error()));
    }
  }
  // Cutting before the projection means that select expressions are evaluated only for rows that
  // are returned. An expression that would fail on a dropped row therefore raises no error here.
  auto cut = apply_offset_limit(rows, stmt.offset, stmt.limit, ctx.cancel);
  if (!cut) return std::unexpected(std::move(cut.error()));
  return project_select_items(std::move(rows), stmt.columns, ctx.input_columns, input_map,
                              ctx.cancel, ctx.applier);
}

}  // namespace

SqlResult<void> filter_rows_by_where(std::vector<Row>& rows, const Expr& where,
                                     const SelectRowsContext& ctx) {
  ColumnMap input_map = build_column_map(ctx.input_columns);
  // The verdicts are gathered first and the rows moved afterwards, so an evaluation error leaves
  // the rows as they were.
  std::vector<std::uint8_t> keep(rows.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % 256 == 0) {
      if (auto polled = poll(ctx.cancel); !polled) return polled;
    }
    EvalContext context;
    context.columns = &input_map;
    context.row = rows[i];
    context.cancel = ctx.cancel;
    auto value = eval_expr(where, EvalCall{context, ctx.applier});
    if (!value) return std::unexpected(std::move(value.error()));
    // NULL, false and integer 0 drop the row. The null test has to come first, as an unknown
    // condition must not keep a row.
    keep[i] = !value->is_null() && !(value->tag() == ValueTag::Boolean && !value->as_boolean()) &&
              !(value->tag() == ValueTag::Integer && value->as_integer() == 0);
  }
  // Closes the gaps in place and keeps the order: with keep {1, 0, 1}, rows[2] moves to rows[1]
  // and the size becomes 2. The test out != i avoids moving a row onto itself.
  std::size_t out = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (keep[i]) {
      if (out != i) rows[out] = std::move(rows[i]);
      ++out;
    }
  }
  rows.resize(out);
  return poll(ctx.cancel);
}

SqlResult<QueryResult> execute_group_by(std::vector<Row> rows, const SelectRowsContext& ctx) {
  if (auto polled = poll(ctx.cancel); !polled) return std::unexpected(polled.error());
  const SelectStmt& stmt = *ctx.stmt;
  ColumnMap input_map = build_column_map(ctx.input_columns);
  OutputColumns output = expand_output_columns(stmt.columns, ctx.input_columns, input_map);
  if (auto checked = check_ordinals(stmt, output); !checked) {
    return std::unexpected(checked.error());
  }
  // Skipped when the caller has filtered already, for instance during the scan.
  if (!ctx.where_applied && stmt.where_clause) {
    if (auto filtered = filter_rows_by_where(rows, *stmt.where_clause, ctx); !filtered) {
      return std::unexpected(filtered.error());
    }
  }
  if (auto polled = poll(ctx.cancel); !polled) return std::unexpected(polled.error());
  // The order of these tests matters: a statement that has both window calls and aggregates, or
  // window calls and DISTINCT, belongs to the first path that matches. Each path gets a copy of
  // the context with where_applied set, because the rows are filtered by now and the caller's
  // context is const.
  if (select_has_window_call(stmt)) {
    SelectRowsContext filtered = ctx;
    filtered.where_applied = true;
    return execute_windowed_select(std::move(rows), filtered);
  }
  if (is_aggregated_select(stmt)) {
    SelectRowsContext filtered = ctx;
    filtered.where_applied = true;
    return evaluate_aggregates(std::move(rows), filtered);
  }
  if (stmt.distinct) {
    SelectRowsContext filtered = ctx;
    filtered.where_applied = true;
    return execute_distinct_select(std::move(rows), filtered);
  }
  auto out = plain_pipeline(std::move(rows), ctx, input_map, output);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto polled = poll(ctx.cancel); !polled) return std::unexpected(polled.error());
  // The names are moved out only here, since plain_pipeline reads output by reference while it
  // resolves ORDER BY.
  return QueryResult{std::move(output.names), std::move(*out)};
}

}  // namespace keldorn::sql
