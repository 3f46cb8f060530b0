#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"

#include "keldorn-sql/eval/collation_rules.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/aggregate/group_map.h"
#include "keldorn-sql/executor/helpers/bind_input_columns.h"
#include "keldorn-sql/executor/helpers/evaluate_window_functions.h"
#include "keldorn-sql/parser/expr_analysis.h"

namespace keldorn::sql {
namespace {

// The columns what is left of an item reads, once its aggregates are values; none
// when it reads something else of an input row (a column not of the table, a
// subquery).
std::optional<std::vector<std::size_t>> columns_read(const Expr& rest, const ColumnMap& columns) {
  std::vector<std::size_t> read;
  bool other = false;
  visit_expr_tree(bind_input_columns(rest, columns), [&](const Expr& node) {
    if (const auto* slot = node.get_if<Expr::InputRef>()) {
      read.push_back(slot->index);
    } else {
      other = node.kind() == Expr::Kind::Column || node.kind() == Expr::Kind::QualifiedColumn ||
              is_subquery_node(node);
    }
    return !other;
  });
  if (other) return std::nullopt;
  return read;
}

std::optional<AggregateSpec> spec_of(const Expr& call, const ColumnMap& columns) {
  AggregateSpec spec;
  if (call.kind() == Expr::Kind::CountStar) return spec;
  const auto* f = call.get_if<Expr::Function>();
  if (f == nullptr) return std::nullopt;
  auto kind = aggregate_kind_of(f->name, f->args.size());
  if (!kind) return std::nullopt;
  spec.kind = *kind;
  spec.distinct = f->distinct;
  if (f->filter) {
    if (contains_aggregate(*f->filter, true)) return std::nullopt;
    spec.filter = bind_input_columns(*f->filter, columns);
  }
  if (f->args.empty()) return spec;
  const Expr& arg = f->args[0];
  if (contains_aggregate(arg, true)) return std::nullopt;
  std::uint8_t collation = expr_collation(arg, columns);
  spec.collation = collation == kNoCollation ? 0 : collation;
  spec.argument = bind_input_columns(arg, columns);
  if (const auto* slot = spec.argument->get_if<Expr::InputRef>();
      slot && !f->filter && !f->distinct) {
    spec.input_slot = slot->index;
  }
  return spec;
}

// Adds the item's aggregates to `specs`; the columns the rest of it reads, or none
// when the item does not qualify.
std::optional<std::vector<std::size_t>> collect_item(const SelectItem& item,
                                                     const ColumnMap& columns,
                                                     std::vector<AggregateSpec>& specs) {
  if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
  bool declined = false;
  auto collect = [&](const Expr& call) -> SqlResult<Value> {
    auto spec = spec_of(call, columns);
    if (!spec) {
      declined = true;
      return std::unexpected(SqlError::unsupported("aggregate"));
    }
    specs.push_back(std::move(*spec));
    return Value::null();
  };
  auto rest = replace_aggregate_calls(item.expr, collect);
  if (!rest || declined) return std::nullopt;
  return columns_read(*rest, columns);
}

bool folds(const SelectStmt& stmt) {
  return !stmt.having && stmt.joins.empty() && !stmt.columns.empty() &&
         !select_has_window_call(stmt);
}

bool folds_without_order(const SelectStmt& stmt) {
  return folds(stmt) && stmt.order_by.empty();
}

// Every ORDER BY item names an output column (by position or alias) or is the group
// column itself, whose value in a group's row is its key: the grouped rows are sorted
// without evaluating anything over a group.
bool orders_by_outputs(const SelectStmt& stmt, const ColumnMap& columns, std::size_t group_column) {
  for (const OrderByItem& item : stmt.order_by) {
    if (item.output_ordinal || item.output_name) continue;
    const auto* named = item.expr.get_if<Expr::Column>();
    if (named == nullptr) return false;
    auto position = columns.resolve_column(named->name);
    if (!position || *position != group_column) return false;
  }
  return true;
}

}  // namespace

std::optional<StreamAggregatePlan> plan_stream_aggregate(const SelectStmt& stmt,
                                                         const TableSchema& table) {
  if (!stmt.group_by.empty() || !folds_without_order(stmt)) return std::nullopt;
  const ColumnMap columns = build_column_map(table.columns);
  StreamAggregatePlan plan;
  for (const SelectItem& item : stmt.columns) {
    auto read = collect_item(item, columns, plan.specs);
    if (!read || !read->empty()) return std::nullopt;
  }
  // A list of constants alone is no aggregate query.
  if (plan.specs.empty()) return std::nullopt;
  return plan;
}

std::optional<StreamGroupByPlan> plan_stream_group_by(const SelectStmt& stmt,
                                                      const TableSchema& table) {
  if (stmt.group_by.size() != 1 || !folds(stmt)) return std::nullopt;
  const ColumnMap columns = build_column_map(table.columns);
  auto key = resolve_group_by_item(stmt.group_by[0], stmt.columns, columns);
  if (!key) return std::nullopt;
  const auto* named = (*key)->get_if<Expr::Column>();
  if (named == nullptr) return std::nullopt;
  auto position = columns.resolve_column(named->name);
  if (!position || table.columns[*position].data_type.tag != ValueTag::Integer) {
    return std::nullopt;
  }
  if (!orders_by_outputs(stmt, columns, *position)) return std::nullopt;
  StreamGroupByPlan plan;
  plan.group_column = *position;
  plan.distinct = stmt.distinct;
  for (const SelectItem& item : stmt.columns) {
    auto read = collect_item(item, columns, plan.specs);
    if (!read) return std::nullopt;
    for (std::size_t column : *read) {
      if (column != plan.group_column) return std::nullopt;
    }
  }
  return plan;
}

}  // namespace keldorn::sql
