/*
 * Answers a grouped or aggregated SELECT over rows already held in memory. GROUP BY items become
 * expressions and the rows are split into groups; then, for each group in key order, the select
 * list is evaluated, HAVING may drop the group, and a row of ORDER BY keys is built beside the
 * output row. DISTINCT, sorting and OFFSET/LIMIT follow in that order. The groups point into
 * `rows`, so that vector must stay unchanged until the group loop ends. Cancellation is tested
 * between stages as well as inside the loop.
 */
#include "keldorn-sql/executor/helpers/evaluate_aggregates.h"

#include <utility>

#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/aggregate/group_map.h"
#include "keldorn-sql/executor/helpers/bind_input_columns.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/output_order.h"
#include "keldorn-sql/executor/select/distinct_rows.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

SqlResult<void> check_flag(const buffer::CancelFlag* cancel) {
  if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
  return {};
}

}  // namespace

// Copies the group scope and swaps just its column map, so names in HAVING resolve to output
// columns while the cancel flag and subquery source stay the same.
SqlResult<Value> eval_having_on_output(const Expr& having, const ColumnMap& output_map,
                                       const Row& output_row, const GroupEvalScope& scope) {
  GroupEvalScope on_output = scope;
  on_output.columns = &output_map;
  return eval_in_scope(having, output_row, on_output);
}

// HAVING without GROUP BY or any aggregate is enough to make the statement grouped; it then
// filters a single group of all rows.
bool is_aggregated_select(const SelectStmt& stmt) {
  if (!stmt.group_by.empty() || stmt.having) return true;
  for (const SelectItem& item : stmt.columns) {
    if (item.kind == SelectItem::Kind::Expr && contains_aggregate(item.expr, false)) return true;
  }
  for (const OrderByItem& item : stmt.order_by) {
    if (contains_aggregate(item.expr, false)) return true;
  }
  return false;
}

SqlResult<QueryResult> evaluate_aggregates(std::vector<Row> rows,
                                           const SelectRowsContext& context) {
  const SelectStmt& stmt = *context.stmt;
  if (auto r = check_flag(context.cancel); !r) return std::unexpected(r.error());
  // `scope` keeps a pointer to this map, so the map has to live as long as the scope is used.
  const ColumnMap input_map = build_column_map(context.input_columns);
  GroupEvalScope scope{&input_map, context.cancel, context.applier, context.row_width};

  // Resolved before the star check below, so `SELECT * FROM t GROUP BY 2` fails with the position
  // error, not with the star one.
  auto group_by = resolve_group_by_list(stmt.group_by, stmt.columns, input_map);
  if (!group_by) return std::unexpected(std::move(group_by.error()));
  for (const SelectItem& item : stmt.columns) {
    if (item.kind != SelectItem::Kind::Expr) {
      return std::unexpected(SqlError::unsupported("SELECT * with GROUP BY"));
    }
  }
  // Without a correlated-subquery source, column references are resolved once here
  // rather than by name on every row.
  std::vector<Expr> bound_keys, bound_items;
  std::vector<const Expr*> keys = *group_by;
  if (context.applier == nullptr) {
    // The reserve is required: `keys` takes the address of each element as it is pushed, and a
    // reallocation would leave the earlier pointers dangling.
    bound_keys.reserve(keys.size());
    for (const Expr*& key : keys) {
      bound_keys.push_back(bind_input_columns(*key, input_map));
      key = &bound_keys.back();
    }
    bound_items.reserve(stmt.columns.size());
    for (const SelectItem& item : stmt.columns) {
      bound_items.push_back(bind_input_columns(item.expr, input_map));
    }
  }
  auto groups = build_group_map(rows, keys, scope);
  if (!groups) return std::unexpected(std::move(groups.error()));

  const OutputColumns output =
      expand_output_columns(stmt.columns, context.input_columns, input_map);
  const ColumnMap output_map = build_column_map(output.keys, output.collations);
  auto terms = resolve_order_terms(stmt.order_by, output, output_map, input_map);
  if (!terms) return std::unexpected(std::move(terms.error()));

  std::vector<Row> out_rows, key_rows;
  CancellationPoll poll(context.cancel);
  // Tested here as well so that a cancelled statement fails even when there are no groups to step
  // through.
  if (auto r = poll.check(); !r) return std::unexpected(r.error());
  for (std::size_t g = 0; g < groups->size(); ++g) {
    if (auto r = poll.step(); !r) return std::unexpected(r.error());
    const GroupRowRefs group = groups->group(g);
    Row out;
    out.reserve(stmt.columns.size());
    for (std::size_t i = 0; i < stmt.columns.size(); ++i) {
      // `bound_items` stays empty when there is a correlated-subquery source; the items are then
      // evaluated as parsed.
      const Expr& item = bound_items.empty() ? stmt.columns[i].expr : bound_items[i];
      auto v = eval_over_group(item, group, scope);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    if (stmt.having) {
      auto keep = eval_over_group(*stmt.having, group, scope);
      // HAVING sees input columns first, and the output row is tried just when a name is not
      // found. With `SELECT a + 1 AS b ... HAVING b > 2`, where `b` is no input column, a group
      // with a = 1 has the output row [2] and is dropped. Other errors are returned as they are.
      if (!keep && keep.error().kind() == SqlErrorKind::ColumnNotFound) {
        keep = eval_having_on_output(*stmt.having, output_map, out, scope);
      }
      if (!keep) return std::unexpected(std::move(keep.error()));
      // Leaving before either push keeps `out_rows` and `key_rows` the same length, so index i
      // means the same group in both.
      if (!condition_truth(*keep)) continue;
    }
    if (!stmt.order_by.empty()) {
      Row key;
      key.reserve(stmt.order_by.size());
      for (std::size_t i = 0; i < stmt.order_by.size(); ++i) {
        // A term that resolved to an output column reuses the value already computed: position 1
        // copies out[1]. The copy is needed because `out` is itself moved into the result below.
        if (const auto& p = (*terms)[i].output_position) {
          key.push_back(out[*p]);
          continue;
        }
        auto v = eval_over_group(stmt.order_by[i].expr, group, scope);
        if (!v) return std::unexpected(std::move(v.error()));
        key.push_back(std::move(*v));
      }
      key_rows.push_back(std::move(key));
    }
    out_rows.push_back(std::move(out));
  }

  if (stmt.distinct) {
    // The key rows go in together with the output rows because the sort below pairs them by index.
    // Without ORDER BY there are none, hence the null.
    auto kept = keep_distinct_rows(out_rows, stmt.order_by.empty() ? nullptr : &key_rows,
                                   output.collations, context.cancel);
    if (!kept) return std::unexpected(std::move(kept.error()));
  }
  if (!stmt.order_by.empty()) {
    auto sorted = sort_by_key_rows(out_rows, key_rows, *terms, context.cancel);
    if (!sorted) return std::unexpected(std::move(sorted.error()));
  }
  if (auto r = check_flag(context.cancel); !r) return std::unexpected(r.error());
  // Cut last, since OFFSET and LIMIT count the rows left after DISTINCT, in their sorted order.
  if (auto r = apply_offset_limit(out_rows, stmt.offset, stmt.limit, context.cancel); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = check_flag(context.cancel); !r) return std::unexpected(r.error());
  return QueryResult{select_item_names(stmt.columns), std::move(out_rows)};
}

}  // namespace keldorn::sql
