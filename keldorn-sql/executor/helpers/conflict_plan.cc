/*
 * Turns a parsed ON CONFLICT clause into a plan the executor can run row by row. The conflict
 * target is first matched to a uniqueness constraint; for DO UPDATE, the SET names then become
 * column positions. Those resolved assignments are finally tested for the plain counter shape that
 * can be applied to encoded bytes. Names compare without regard to ASCII case, and the first name
 * or target that cannot be resolved ends the work with an error instead of a plan.
 */
#include "keldorn-sql/executor/helpers/conflict_plan.h"

#include <fmt/format.h>

#include <algorithm>

#include "keldorn-sql/parser/convert_support.h"

namespace keldorn::sql {

namespace {

// Gives the column's stored position, not the loop index; callers use it to index table.columns,
// so the two must agree.
std::optional<std::size_t> column_by_name(const TableSchema& table, std::string_view name) {
  for (const ColumnSchema& column : table.columns) {
    if (ascii_iequals(column.name, name)) return column.position;
  }
  return std::nullopt;
}

std::vector<std::uint16_t> plain_key_columns(const IndexDef& index) {
  std::vector<std::uint16_t> positions;
  for (const IndexKeyPart& part : index.key_parts) {
    if (const auto* column = std::get_if<ColumnKey>(&part)) positions.push_back(column->position);
  }
  return positions;
}

SqlResult<ResolvedTarget> resolve_target(const std::optional<ConflictTarget>& target,
                                         bool do_update, const TableSchema& table) {
  if (!target) {
    if (do_update) {
      return std::unexpected(SqlError::plan("ON CONFLICT without target requires DO NOTHING"));
    }
    return ResolvedTarget{ResolvedTarget::Kind::AnyConstraint, 0};
  }
  if (const auto* constraint = std::get_if<ConflictTarget::Constraint>(&target->node)) {
    // The first index with this name decides: if it is not unique the clause fails here, without
    // looking at later indexes.
    for (std::size_t i = 0; i < table.indexes.size(); ++i) {
      if (!ascii_iequals(table.indexes[i].name, constraint->name)) continue;
      if (!table.indexes[i].unique) {
        return std::unexpected(SqlError::plan(fmt::format(
            "ON CONFLICT ON CONSTRAINT '{}' requires a unique index", constraint->name)));
      }
      return ResolvedTarget{ResolvedTarget::Kind::UniqueIndex, i};
    }
    return std::unexpected(SqlError::plan(
        fmt::format("unknown constraint '{}'; primary keys cannot be referenced by name, use ON "
                    "CONFLICT (col_list)",
                    constraint->name)));
  }
  const auto& names = std::get<ConflictTarget::Columns>(target->node).names;
  std::vector<std::uint16_t> positions;
  for (const std::string& name : names) {
    auto position = column_by_name(table, name);
    if (!position) return std::unexpected(SqlError::column_not_found(name));
    positions.push_back(static_cast<std::uint16_t>(*position));
  }
  // The primary key is tried before the indexes, so it wins when a UNIQUE index covers the same
  // columns. Order does not matter: ON CONFLICT (b, a) matches PRIMARY KEY (a, b).
  if (same_column_set(positions, table.primary_key)) {
    return ResolvedTarget{ResolvedTarget::Kind::PrimaryKey, 0};
  }
  for (std::size_t i = 0; i < table.indexes.size(); ++i) {
    if (!table.indexes[i].unique) continue;
    if (same_column_set(positions, plain_key_columns(table.indexes[i]))) {
      return ResolvedTarget{ResolvedTarget::Kind::UniqueIndex, i};
    }
  }
  return std::unexpected(SqlError::plan("ON CONFLICT target does not match any unique constraint"));
}

}  // namespace

bool same_column_set(std::span<const std::uint16_t> a, std::span<const std::uint16_t> b) {
  // Sorted copies are compared, so repeats count: {2, 1} equals {1, 2}, but {1, 1, 2} differs from
  // {1, 2, 2} although the sizes match.
  if (a.size() != b.size()) return false;
  std::vector<std::uint16_t> left(a.begin(), a.end());
  std::vector<std::uint16_t> right(b.begin(), b.end());
  std::ranges::sort(left);
  std::ranges::sort(right);
  return left == right;
}

std::optional<std::vector<CounterAssignment>> detect_counter_updates(
    const TableSchema& table, std::span<const ResolvedAssignment> assignments) {
  // Patching a cell runs no index upkeep, constraint check or generated-column computation, so a
  // table having any of these gets no counter list.
  if (!table.indexes.empty() || !table.foreign_keys.empty()) return std::nullopt;
  if (!table.check_constraints.empty()) return std::nullopt;
  for (const ColumnSchema& column : table.columns) {
    if (column.generated_kind || column.check_expr) return std::nullopt;
  }
  for (const ResolvedAssignment& assignment : assignments) {
    // Changing a primary key column would change the key the row is stored under, while a patch
    // leaves the row where it is.
    if (std::ranges::find(table.primary_key, assignment.column) != table.primary_key.end()) {
      return std::nullopt;
    }
  }
  std::vector<CounterAssignment> counters;
  for (const ResolvedAssignment& assignment : assignments) {
    // Counters are applied one after another to the same bytes, so a repeated column would see its
    // own earlier change. With n = 5, SET n = n + 1, n = n + 2 would give 8, though each value
    // must be computed from the stored 5.
    if (std::ranges::any_of(
            counters, [&](const CounterAssignment& c) { return c.column == assignment.column; })) {
      return std::nullopt;
    }
    const ColumnSchema& column = table.columns[assignment.column];
    if (column.data_type.tag != ValueTag::Integer) return std::nullopt;
    // The slot is found in two steps: the column's place in value_columns, then the physical
    // position at that same place. With value_columns {1, 2} and physical_positions {1, 0}, column
    // 2 is at place 1 and gets slot 0.
    auto at = std::ranges::find(table.value_columns, assignment.column);
    if (at == table.value_columns.end()) return std::nullopt;
    std::uint16_t slot = table.physical_positions[at - table.value_columns.begin()];
    const auto* op = assignment.value.get_if<Expr::BinaryOp>();
    if (op == nullptr || (op->op != BinaryOperator::Add && op->op != BinaryOperator::Sub)) {
      return std::nullopt;
    }
    // The column must stand on the left and the literal on the right: n = n + 1 qualifies, n = 1 +
    // n does not and takes the general way.
    const auto* left = op->left->get_if<Expr::Column>();
    const auto* right = op->right->get_if<Expr::Literal>();
    if (left == nullptr || right == nullptr) return std::nullopt;
    // The value must read the very column it assigns; n = m + 1 is no counter.
    if (!ascii_iequals(left->name, column.name)) return std::nullopt;
    if (right->value.tag() != ValueTag::Integer) return std::nullopt;
    counters.push_back(
        {op->op == BinaryOperator::Add ? CounterAssignment::Op::Plus : CounterAssignment::Op::Minus,
         right->value.as_integer(), assignment.column, slot});
  }
  return counters;
}

SqlResult<std::shared_ptr<const ConflictPlan>> resolve_conflict_target(
    const OnConflictClause& clause, const TableSchema& table) {
  const auto* update = std::get_if<ConflictAction::DoUpdate>(&clause.action.node);
  auto target = resolve_target(clause.target, update != nullptr, table);
  if (!target) return std::unexpected(target.error());
  auto plan = std::make_shared<ConflictPlan>();
  plan->target = *target;
  if (update == nullptr) return plan;
  plan->do_update = true;
  for (const auto& [name, value] : update->assignments) {
    auto position = column_by_name(table, name);
    if (!position) return std::unexpected(SqlError::column_not_found(name));
    if (table.columns[*position].generated_kind) {
      return std::unexpected(SqlError::cannot_update_generated_column(name));
    }
    plan->assignments.push_back({*position, value});
  }
  // A WHERE has to be evaluated against the rows first, which applying counters does not do, so
  // counters are sought only when there is none.
  if (update->where_clause) {
    plan->where_clause = *update->where_clause;
  } else {
    plan->counters = detect_counter_updates(table, plan->assignments);
  }
  return plan;
}

}  // namespace keldorn::sql
