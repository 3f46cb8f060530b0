/*
 * Runs SELECT DISTINCT on rows already produced, carrying a parallel vector of ORDER BY keys
 * beside them. The keys are evaluated on the input rows, projection then consumes those rows, and
 * keys that refer to an output column are overwritten with the projected value. Duplicates are
 * dropped from both vectors together before the sort and the row bounds, so LIMIT counts distinct
 * rows.
 */
#include "keldorn-sql/executor/select/distinct_select.h"

#include <utility>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/helpers/expression_collations.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/helpers/select_projection.h"
#include "keldorn-sql/executor/select/distinct_rows.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {

SqlResult<QueryResult> execute_distinct_select(std::vector<Row> rows,
                                               const SelectRowsContext& context) {
  const SelectStmt& stmt = *context.stmt;
  const ColumnMap input_map = build_column_map(context.input_columns);
  const OutputColumns output =
      expand_output_columns(stmt.columns, context.input_columns, input_map);
  const ColumnMap output_map = build_column_map(output.keys, output.collations);
  // Resolved before any row is evaluated, so a bad ORDER BY reference fails even when there are no
  // rows.
  auto terms = resolve_order_terms(stmt.order_by, output, output_map, input_map);
  if (!terms) return std::unexpected(std::move(terms.error()));

  std::vector<Row> keys;
  if (!stmt.order_by.empty()) {
    // Has to run before project_select_rows, which takes the rows by move; a key may need a column
    // that the select list drops.
    auto evaluated = eval_exprs_per_row(rows, stmt.order_by, context.input_columns, context.cancel,
                                        context.applier);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    keys = std::move(*evaluated);
  }
  auto projected = project_select_rows(context.input_columns, stmt.columns, std::move(rows),
                                       context.cancel, context.applier);
  if (!projected) return std::unexpected(std::move(projected.error()));
  QueryResult result = std::move(*projected);

  CancellationPoll poll(context.cancel);
  for (std::size_t i = 0; i < keys.size() && i < result.rows.size(); ++i) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    for (std::size_t j = 0; j < terms->size(); ++j) {
      // For SELECT a + 1 AS b ORDER BY b, the key becomes the projected b of that row. Terms
      // without an output position keep the value computed from the input row.
      if (const auto& p = (*terms)[j].output_position) {
        keys[i][j] = *p < result.rows[i].size() ? result.rows[i][*p] : Value::null();
      }
    }
  }
  if (auto r = poll.check(); !r) return std::unexpected(r.error());

  const std::vector<std::uint8_t> collations = select_output_collations(stmt.columns, input_map);
  // No ORDER BY, or no rows, leaves keys empty, and then there is nothing to keep in step.
  auto kept =
      keep_distinct_rows(result.rows, keys.empty() ? nullptr : &keys, collations, context.cancel);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!stmt.order_by.empty()) {
    auto sorted = sort_by_key_rows(result.rows, keys, *terms, context.cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
  }
  if (auto r = apply_offset_limit(result.rows, stmt.offset, stmt.limit, context.cancel); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  return result;
}

}  // namespace keldorn::sql
