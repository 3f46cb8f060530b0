// The grouping step before the window stage (execute_windowed_select): every aggregate
// call of the select list and ORDER BY is taken out, computed per group and carried as
// an extra column of the group's row, so the window stage sees one row per group.
#include <optional>
#include <utility>
#include <vector>

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/group_map.h"
#include "keldorn-sql/executor/helpers/evaluate_aggregates.h"
#include "keldorn-sql/executor/helpers/evaluate_window_functions.h"
#include "keldorn-sql/executor/helpers/output_columns.h"
#include "keldorn-sql/executor/helpers/window_calls.h"
#include "keldorn-sql/parser/expr_analysis.h"
#include "keldorn-sql/parser/expr_operands.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/types/cancellation_poll.h"
#include "keldorn-sql/types/condition_truth.h"

namespace keldorn::sql {
namespace {

bool is_aggregate_call(const Expr& e) {
  if (e.kind() == Expr::Kind::CountStar) return true;
  const auto* f = e.get_if<Expr::Function>();
  return f != nullptr && is_aggregate_function(f->name, f->args.size());
}

// Replaces every aggregate call outside subqueries by a reference to the extra column
// that will hold its value over the group (row_width + its index in `extracted`).
void extract_aggregate_calls(Expr& e, std::vector<Expr>& extracted, std::size_t row_width,
                             const ColumnMap& columns) {
  if (is_aggregate_call(e)) {
    // Taken before the move below empties the expression, because the reference that replaces the
    // call has to carry its collation. A code above 2 leaves the reference without one.
    std::uint8_t code = expr_collation(e, columns);
    std::optional<Collation> collation;
    if (code <= 2) collation = static_cast<Collation>(code);
    // Fixed before the push, while the size counts only earlier calls: with a row width of 4 and
    // two calls already taken, this one gets column 6.
    const std::size_t index = row_width + extracted.size();
    extracted.push_back(std::move(e));
    e = Expr(Expr::InputRef{index, collation});
    return;
  }
  for_each_operand(
      e,
      [&](Expr& child) {
        extract_aggregate_calls(child, extracted, row_width, columns);
        return true;
      },
      [](auto&) { return true; });
}

// HAVING over one group. A name it finds among no input column (an output alias, say)
// is looked for again among the group's output columns: the select items without a
// window call, computed over the group. Their column map is made on the first retry.
class GroupHaving {
 public:
  GroupHaving(const Expr& having, const SelectRowsContext& ctx, const ColumnMap& input_map,
              const GroupEvalScope& scope)
      : having_(having), ctx_(ctx), input_map_(input_map), scope_(scope) {}

  // Only a name that was not found leads to the second try; any other error of the first
  // evaluation is returned as it is.
  SqlResult<bool> keeps(GroupRowRefs group) {
    auto keep = eval_over_group(having_, group, scope_);
    if (!keep && keep.error().kind() == SqlErrorKind::ColumnNotFound) {
      keep = on_output_row(group);
    }
    if (!keep) return std::unexpected(std::move(keep.error()));
    return condition_truth(*keep);
  }

 private:
  SqlResult<Value> on_output_row(GroupRowRefs group) {
    // Items and map are built together once and kept for later groups. The items come from the
    // original statement, whose aggregate calls are still in place to be computed.
    if (!output_map_) {
      for (const SelectItem& item : ctx_.stmt->columns) {
        if (item.kind == SelectItem::Kind::Expr && !contains_window_function(item.expr)) {
          output_items_.push_back(item);
        }
      }
      const OutputColumns output =
          expand_output_columns(output_items_, ctx_.input_columns, input_map_);
      output_map_ = build_column_map(output.keys, output.collations);
    }
    Row out;
    out.reserve(output_items_.size());
    for (const SelectItem& item : output_items_) {
      auto value = eval_over_group(item.expr, group, scope_);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    return eval_having_on_output(having_, *output_map_, out, scope_);
  }

  const Expr& having_;
  const SelectRowsContext& ctx_;
  const ColumnMap& input_map_;
  const GroupEvalScope& scope_;
  std::vector<SelectItem> output_items_;
  std::optional<ColumnMap> output_map_;
};

}  // namespace

// Extraction rewrites a copy of the statement, groups are built and filtered from the original,
// and the window stage gets the copy with one widened row per group. The grouping path does not
// evaluate the WHERE, so `rows` must arrive filtered.
SqlResult<QueryResult> execute_windowed_select(std::vector<Row> rows,
                                               const SelectRowsContext& ctx) {
  const SelectStmt& stmt = *ctx.stmt;
  const ColumnMap map = build_column_map(ctx.input_columns);
  SelectStmt grouped = stmt;
  std::vector<Expr> extracted;
  for (SelectItem& item : grouped.columns) {
    if (item.kind != SelectItem::Kind::Expr) continue;
    // The text is saved before extraction: once SUM(x) has become a column reference, it is set as
    // the alias, so the result column keeps its name.
    std::optional<std::string> text;
    if (!item.alias) text = expr_to_string(item.expr);
    extract_aggregate_calls(item.expr, extracted, ctx.row_width, map);
    if (text && *text != expr_to_string(item.expr)) item.alias = std::move(text);
  }
  // ORDER BY goes on filling the same list, its columns following the select list's. A SUM(x)
  // found in both is extracted twice.
  for (OrderByItem& item : grouped.order_by) {
    extract_aggregate_calls(item.expr, extracted, ctx.row_width, map);
  }
  // An aggregate without GROUP BY still needs grouping; only a statement with none of the three
  // passes rows and context through unchanged.
  if (extracted.empty() && stmt.group_by.empty() && !stmt.having) {
    return evaluate_window_functions(std::move(rows), ctx);
  }
  for (const SelectItem& item : stmt.columns) {
    if (item.kind != SelectItem::Kind::Expr) {
      return std::unexpected(SqlError::unsupported("SELECT * with GROUP BY"));
    }
  }
  if (buffer::is_cancelled(ctx.cancel)) return std::unexpected(interrupted_error());
  // Resolved against the original select list, since the copy's items may already refer to extra
  // columns that no input row has.
  auto keys = resolve_group_by_list(stmt.group_by, stmt.columns, map);
  if (!keys) return std::unexpected(std::move(keys.error()));
  for (const Expr* key : *keys) {
    if (contains_window_function(*key)) {
      return std::unexpected(SqlError::unsupported("window functions in GROUP BY"));
    }
  }
  GroupEvalScope scope;
  scope.columns = &map;
  scope.cancel = ctx.cancel;
  scope.applier = ctx.applier;
  scope.row_width = ctx.row_width;
  auto groups = build_group_map(rows, *keys, scope);
  if (!groups) return std::unexpected(std::move(groups.error()));
  std::optional<GroupHaving> having;
  if (stmt.having) having.emplace(*stmt.having, ctx, map, scope);
  std::vector<Row> grouped_rows;
  for (std::size_t g = 0; g < groups->size(); ++g) {
    if (g % 256 == 0 && buffer::is_cancelled(ctx.cancel)) {
      return std::unexpected(interrupted_error());
    }
    GroupRowRefs group = groups->group(g);
    // HAVING comes before the row is built: a rejected group computes no extracted call and never
    // reaches a window.
    if (having) {
      auto keep = having->keeps(group);
      if (!keep) return std::unexpected(std::move(keep.error()));
      if (!*keep) continue;
    }
    // Plain columns take the group's first row; an empty group has none to copy and starts from
    // default values. The resize makes the width exact, so extracted values land where their
    // references point: width 3 and two calls give columns 3 and 4.
    Row out = group.empty() ? Row(ctx.row_width) : *group.front();
    out.resize(ctx.row_width);
    for (const Expr& call : extracted) {
      auto value = eval_over_group(call, group, scope);
      if (!value) return std::unexpected(std::move(value.error()));
      out.push_back(std::move(*value));
    }
    grouped_rows.push_back(std::move(out));
  }
  grouped.group_by.clear();
  grouped.having.reset();
  grouped.where_clause.reset();
  SelectRowsContext next = ctx;
  // Points at a local, which outlives the call below. input_columns is not extended, so the extra
  // columns are reached by index, not by name.
  next.stmt = &grouped;
  next.row_width = ctx.row_width + extracted.size();
  next.where_applied = true;
  return evaluate_window_functions(std::move(grouped_rows), next);
}

}  // namespace keldorn::sql
