#include "keldorn-sql/executor/helpers/stream_aggregate_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-base/ascii.h"
#include "keldorn-sql/eval/column_map.h"
#include "keldorn-sql/executor/aggregate/group_expr.h"
#include "keldorn-sql/executor/helpers/scan_column_refs.h"
#include "keldorn-sql/executor/helpers/scan_layout_memo.h"
#include "keldorn-sql/parser/expr_to_string.h"
#include "keldorn-sql/planner/row_constant.h"
#include "keldorn-sql/types/cancellation_poll.h"

namespace keldorn::sql {
namespace {

std::string output_name_of(const SelectItem& item) {
  return item.alias ? *item.alias : expr_to_string(item.expr);
}

// The aggregate a call is: COUNT(*), or COUNT, SUM, AVG, MIN or MAX of one plain
// column of the table that is stored, without DISTINCT or FILTER. None otherwise.
std::optional<AggregateEntry> aggregate_entry_of_call(const Expr& expr, const TableSchema& table,
                                                      const ColumnMap& columns) {
  AggregateEntry entry;
  if (expr.kind() == Expr::Kind::CountStar) return entry;
  const auto* call = expr.get_if<Expr::Function>();
  if (call == nullptr || call->args.size() != 1 || call->distinct || call->filter) {
    return std::nullopt;
  }
  auto kind = aggregate_kind_of(call->name, 1);
  if (!kind) return std::nullopt;
  auto position = column_ref_position(call->args[0], columns);
  if (!position || table.columns[*position].is_virtual()) return std::nullopt;
  entry.kind = *kind;
  entry.column = *position;
  if (*kind == AggregateKind::Min || *kind == AggregateKind::Max) {
    entry.collation = static_cast<std::uint8_t>(table.columns[*position].collation);
  }
  return entry;
}

// The aggregate a select item is, named by its alias or its text.
std::optional<AggregateEntry> aggregate_entry_of(const SelectItem& item, const TableSchema& table,
                                                 const ColumnMap& columns) {
  if (item.kind != SelectItem::Kind::Expr) return std::nullopt;
  auto entry = aggregate_entry_of_call(item.expr, table, columns);
  if (entry) entry->output_name = output_name_of(item);
  return entry;
}

// The accumulators of the ORDER BY expressions, appended to `entries` in the order
// finish_aggregate_rows reads them. The general path evaluates each such expression on
// the one row, so its failure is the statement's; the fold serves only expressions
// whose aggregates it folds and whose rest reads no row (no column, subquery or
// volatile call), as their value and failure are then the same on a row of NULLs.
// False when some expression is not of that shape.
bool plan_order_expressions(const SelectStmt& stmt, const TableSchema& table,
                            const ColumnMap& columns, std::vector<AggregateEntry>& entries) {
  for (const OrderByItem& item : stmt.order_by) {
    if (item.output_ordinal || item.output_name) continue;
    bool folded = true;
    auto collect = [&](const Expr& call) -> SqlResult<Value> {
      auto entry = aggregate_entry_of_call(call, table, columns);
      if (!entry) {
        folded = false;
        return std::unexpected(SqlError::unsupported("aggregate"));
      }
      entries.push_back(std::move(*entry));
      return Value::null();
    };
    auto rest = replace_aggregate_calls(item.expr, collect);
    if (!rest || !folded || !is_row_constant(*rest)) return false;
  }
  return true;
}

// Where the column is read from the stored entry: its place in the primary key, else
// its physical cell. None is a schema that lays out no such column.
std::optional<InputLocation> locate_column(const TableSchema& table, std::size_t position) {
  for (std::size_t i = 0; i < table.primary_key.size(); ++i) {
    if (table.primary_key[i] == position) return InputLocation{InputTag::Key, i};
  }
  for (std::size_t i = 0; i < table.value_columns.size(); ++i) {
    if (table.value_columns[i] == position && i < table.physical_positions.size()) {
      return InputLocation{InputTag::Cell, table.physical_positions[i]};
    }
  }
  return std::nullopt;
}

// Locates each aggregate's input and computes its short-row default; false when one
// cannot be located or its DEFAULT cannot stand in for older rows.
bool locate_aggregate_inputs(const TableSchema& table, std::span<AggregateEntry> entries) {
  for (AggregateEntry& entry : entries) {
    if (entry.kind == AggregateKind::CountStar) continue;
    auto location = locate_column(table, entry.column);
    if (!location) return false;
    entry.input = *location;
    if (location->tag != InputTag::Cell) continue;
    auto missing = missing_column_value(table.columns[entry.column], table);
    if (!missing) return false;
    entry.short_row_default = std::move(*missing);
  }
  return true;
}

bool default_is_absent_null_or(const std::optional<Value>& value,
                               std::initializer_list<ValueTag> kinds) {
  if (!value || value->is_null()) return true;
  for (ValueTag kind : kinds) {
    if (value->tag() == kind) return true;
  }
  return false;
}

// Whether the accumulators of separately folded parts of the table merge into exactly
// the one-pass answer: never for AVG, for SUM only over INTEGER, for MIN and MAX only
// over kinds whose order needs no conversion through doubles.
bool can_merge_in_parallel(const TableSchema& table, std::span<const AggregateEntry> entries) {
  for (const AggregateEntry& entry : entries) {
    switch (entry.kind) {
      case AggregateKind::CountStar:
      case AggregateKind::Count:
        continue;
      case AggregateKind::Avg:
        return false;
      case AggregateKind::Sum:
        if (table.columns[entry.column].data_type.tag != ValueTag::Integer ||
            !default_is_absent_null_or(entry.short_row_default, {ValueTag::Integer})) {
          return false;
        }
        continue;
      case AggregateKind::Min:
      case AggregateKind::Max: {
        static constexpr std::initializer_list<ValueTag> kOrdered = {
            ValueTag::Integer, ValueTag::Text, ValueTag::Blob,     ValueTag::Boolean,
            ValueTag::Time,    ValueTag::Date, ValueTag::Timestamp};
        const ValueTag type = table.columns[entry.column].data_type.tag;
        if (std::find(kOrdered.begin(), kOrdered.end(), type) == kOrdered.end() ||
            !default_is_absent_null_or(entry.short_row_default, kOrdered)) {
          return false;
        }
        continue;
      }
    }
  }
  return true;
}

// The fold of each entry over decoded rows, its argument the column's slot.
std::vector<AggregateSpec> fold_specs(std::span<const AggregateEntry> entries) {
  std::vector<AggregateSpec> specs;
  specs.reserve(entries.size());
  for (const AggregateEntry& entry : entries) {
    AggregateSpec& spec = specs.emplace_back();
    spec.kind = entry.kind;
    spec.collation = entry.collation;
    if (entry.kind == AggregateKind::CountStar) continue;
    spec.argument = Expr(Expr::InputRef{entry.column, std::nullopt});
    spec.input_slot = entry.column;
  }
  return specs;
}

bool all_count_star(std::span<const AggregateEntry> entries) {
  for (const AggregateEntry& entry : entries) {
    if (entry.kind != AggregateKind::CountStar) return false;
  }
  return true;
}

// Whether the expression is a plain column reference resolving to `position`.
bool refers_to_column(const Expr& expr, const ColumnMap& columns, std::size_t position) {
  auto found = column_ref_position(expr, columns);
  return found && *found == position;
}

// The ORDER BY items with their output column as ordinal; none when an item names no
// output column and is not the group column, or the group key is no output.
SqlResult<std::optional<std::vector<OrderByItem>>> order_by_outputs(const SelectStmt& stmt,
                                                                    const StreamGroupByPlan& plan,
                                                                    const ColumnMap& columns) {
  using Items = std::optional<std::vector<OrderByItem>>;
  const ColumnMap output_map =
      build_column_map(plan.output_columns.keys, plan.output_columns.collations);
  std::optional<std::size_t> first_key_output;
  for (std::size_t i = 0; i < plan.outputs.size() && !first_key_output; ++i) {
    if (plan.outputs[i].group_key) first_key_output = i;
  }
  std::vector<OrderByItem> items;
  items.reserve(stmt.order_by.size());
  for (const OrderByItem& item : stmt.order_by) {
    OrderByItem& resolved = items.emplace_back(item);
    if (item.output_ordinal) {
      if (*item.output_ordinal >= plan.output_columns.names.size()) {
        return std::unexpected(SqlError::invalid_value(
            fmt::format("ORDER BY position {} out of range", *item.output_ordinal + 1)));
      }
      continue;
    }
    if (item.output_name) {
      auto position = output_map.resolve_column(base::ascii_lower(*item.output_name));
      if (!position) return std::unexpected(std::move(position.error()));
      resolved.output_ordinal = *position;
      continue;
    }
    if (!first_key_output || !refers_to_column(item.expr, columns, plan.group_column)) {
      return Items();
    }
    resolved.output_ordinal = *first_key_output;
  }
  return Items(std::move(items));
}

}  // namespace

SqlResult<std::optional<StreamAggregatePlan>> plan_stream_aggregate(
    const SelectStmt& stmt, const TableSchema& table, const buffer::CancelFlag* cancel) {
  using Planned = std::optional<StreamAggregatePlan>;
  if (!stmt.group_by.empty() || stmt.having || !stmt.joins.empty()) return Planned();
  const ColumnMap columns = build_column_map(table.columns);
  StreamAggregatePlan plan;
  plan.aggregates.reserve(stmt.columns.size());
  for (const SelectItem& item : stmt.columns) {
    auto entry = aggregate_entry_of(item, table, columns);
    if (!entry) return Planned();
    plan.aggregates.push_back(std::move(*entry));
  }
  if (plan.aggregates.empty()) return Planned();
  if (!plan_order_expressions(stmt, table, columns, plan.aggregates)) return Planned();
  for (const AggregateEntry& entry : plan.aggregates) {
    if (entry.kind != AggregateKind::CountStar) plan.needed_columns.push_back(entry.column);
  }
  if (stmt.where_clause)
    collect_column_refs(*stmt.where_clause, table.columns, plan.needed_columns);
  sort_unique(plan.needed_columns);
  if (plan.needed_columns.size() < table.columns.size()) {
    if (buffer::is_cancelled(cancel)) return std::unexpected(interrupted_error());
    plan.layout = shared_scan_layout(table, plan.needed_columns);
  }
  if (!locate_aggregate_inputs(table, plan.aggregates)) return Planned();
  if (stmt.where_clause && all_count_star(plan.aggregates)) {
    plan.pushed = push_key_predicate(&*stmt.where_clause, table);
  }
  plan.key_column_count = table.primary_key.size();
  plan.parallel = can_merge_in_parallel(table, plan.aggregates);
  plan.specs = fold_specs(plan.aggregates);
  return Planned(std::move(plan));
}

SqlResult<std::optional<StreamGroupByPlan>> plan_stream_group_by(const SelectStmt& stmt,
                                                                 const TableSchema& table) {
  using Planned = std::optional<StreamGroupByPlan>;
  if (stmt.group_by.size() != 1 || stmt.having || !stmt.joins.empty() || stmt.limit ||
      stmt.offset || stmt.distinct) {
    return Planned();
  }
  StreamGroupByPlan plan;
  if (stmt.where_clause) {
    auto compared = extract_key_predicate(*stmt.where_clause, table);
    if (!compared) return Planned();
    plan.pushed.node = std::move(*compared);
  }
  const ColumnMap columns = build_column_map(table.columns);
  const auto* named = stmt.group_by[0].get_if<Expr::Column>();
  if (named == nullptr) return Planned();
  auto position = columns.resolve_column(named->name);
  if (!position) return Planned();
  const ColumnSchema& key_column = table.columns[*position];
  if (key_column.data_type.tag != ValueTag::Integer || key_column.is_virtual()) return Planned();
  plan.group_column = *position;
  auto key_input = locate_column(table, *position);
  if (!key_input) return Planned();
  plan.key_input = *key_input;
  if (key_input->tag == InputTag::Cell) {
    auto missing = missing_column_value(key_column, table);
    if (!missing) return Planned();
    if (*missing && !(*missing)->is_null()) {
      if ((*missing)->tag() != ValueTag::Integer) return Planned();
      plan.key_default = (*missing)->as_integer();
    }
  }
  for (const SelectItem& item : stmt.columns) {
    if (item.kind != SelectItem::Kind::Expr) return Planned();
    if (refers_to_column(item.expr, columns, plan.group_column)) {
      plan.outputs.push_back(GroupOutput{true, 0, output_name_of(item)});
      continue;
    }
    auto entry = aggregate_entry_of(item, table, columns);
    if (!entry) return Planned();
    plan.outputs.push_back(GroupOutput{false, plan.accumulators.size(), entry->output_name});
    plan.accumulators.push_back(std::move(*entry));
  }
  for (const AggregateEntry& entry : plan.accumulators) {
    if (entry.kind == AggregateKind::CountStar) continue;
    auto location = locate_column(table, entry.column);
    if (location && location->tag == InputTag::Key &&
        table.columns[entry.column].data_type.tag != ValueTag::Integer) {
      return Planned();
    }
  }
  if (!locate_aggregate_inputs(table, plan.accumulators)) return Planned();
  if (!stmt.order_by.empty()) {
    plan.output_columns = expand_output_columns(stmt.columns, table.columns, columns);
    auto ordered = order_by_outputs(stmt, plan, columns);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    if (!*ordered) return Planned();
    plan.order_by = std::move(**ordered);
  }
  plan.key_column_count = table.primary_key.size();
  plan.specs = fold_specs(plan.accumulators);
  return Planned(std::move(plan));
}

}  // namespace keldorn::sql
